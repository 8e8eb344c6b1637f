/*
 * Starts a program with posix_spawn and collects how it ended. start() builds the argument and
 * environment arrays, queues the descriptor changes the child makes before the program runs, and
 * stores the child's pid. That pid is the object's one piece of state: wait() polls it and sets it
 * back to -1 when done, and the destructor kills and reaps the child if the pid is still positive.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char **environ;

namespace test_support {
namespace {

std::vector<std::string> environmentFor(const ChildOptions &options) {
  std::vector<std::string> environment;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool drop = false;
    for (const std::string &name : options.unsetEnv) drop = drop || entry.rfind(name + "=", 0) == 0;
    // Cutting just after the '=' compares whole names: "PATH=/x" gives "PATH=", which drops an
    // inherited PATH but keeps PATHEXT.
    for (const std::string &value : options.setEnv)
      drop = drop || entry.rfind(value.substr(0, value.find('=') + 1), 0) == 0;
    if (!drop) environment.push_back(entry);
  }
  environment.insert(environment.end(), options.setEnv.begin(), options.setEnv.end());
  return environment;
}

// The pointers lead into words, so words must stay alive and unchanged until posix_spawn returns.
// The closing null marks the end of the array.
std::vector<char *> pointersTo(std::vector<std::string> &words) {
  std::vector<char *> pointers;
  for (auto &word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
}

bool ChildProcess::start(const std::vector<std::string> &args, const ChildOptions &options, std::string *error) {
  std::vector<std::string> words = args;
  std::vector<std::string> environment = environmentFor(options);
  std::vector<char *> argv = pointersTo(words);
  std::vector<char *> envp = pointersTo(environment);

  int ends[2] = {-1, -1};
  if (options.stderrTo == ChildStderr::ClosedPipe) {
    if (pipe(ends) != 0) {
      *error = std::string("pipe: ") + std::strerror(errno);
      return false;
    }
    close(ends[0]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they are added, so a relative stderrFile is opened inside dir.
  if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  switch (options.stderrTo) {
    case ChildStderr::Null: posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0); break;
    case ChildStderr::File:
      posix_spawn_file_actions_addopen(&actions, 2, options.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      break;
    case ChildStderr::ClosedPipe: posix_spawn_file_actions_adddup2(&actions, ends[1], 2); break;
  }
  // A copy made by dup2 does not inherit close-on-exec, so a descriptor opened with O_CLOEXEC
  // reaches the program under the number extraFdAs.
  if (options.extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.extraFd, options.extraFdAs);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Ignored signals and the signal mask survive exec, so without this the child would take over
  // those of the test process.
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const int started = posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (ends[1] >= 0) close(ends[1]);
  // posix_spawn returns the error number itself, so the message is made from started and not from
  // errno.
  if (started != 0) {
    m_pid = -1;
    *error = args[0] + ": " + std::strerror(started);
    return false;
  }
  return true;
}

int ChildProcess::wait(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(m_pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &status, 0);
      m_pid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  m_pid = -1;
  // An exit code passes through unchanged; an end by SIGTERM, signal 15, gives 128 + 15 = 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool ChildProcess::running() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

}  // namespace test_support
