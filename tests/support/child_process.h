// A program started by a test as a shell would start it (SIGPIPE and the
// stop signals at their defaults, nothing blocked), with its directory,
// environment and standard streams chosen by the test, and waited for
// within a limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

enum class ChildStderr {
  Null,        // /dev/null
  File,        // ChildOptions::stderrFile, created afresh
  ClosedPipe,  // a pipe whose reader has gone, as after `2>&1 | head`
};

struct ChildOptions {
  std::string dir;                      // working directory; empty: this one
  std::vector<std::string> setEnv;      // "NAME=value", replacing any NAME
  std::vector<std::string> unsetEnv;    // names
  ChildStderr stderrTo = ChildStderr::Null;
  std::string stderrFile;
  int extraFd = -1;                     // given to the child as extraFdAs
  int extraFdAs = 3;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;
  ~ChildProcess();  // a child still running is killed

  // args[0] is the program's path. False, with the reason in error, when it
  // could not be started.
  bool start(const std::vector<std::string> &args, const ChildOptions &options, std::string *error);
  // The exit code, 128 + the signal that ended it, or -1 (after killing it)
  // when it did not end within limit.
  int wait(std::chrono::seconds limit = std::chrono::seconds(20));
  bool running() const;
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
};

}  // namespace test_support
