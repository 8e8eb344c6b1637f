// Tallix_c: the calculator simulator window (Tallix_c --help lists its
// options).
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "ready_signal.h"
#include "start_options.h"
#include "tallix_app.h"
#include "test_bench.h"
#include "window_stop.h"

namespace {

// Without XDG_RUNTIME_DIR (a login without a session manager, ssh, a
// container) the toolkit warns at every start and makes /tmp/runtime-$USER.
// A directory of our own, private to this user, says nothing and holds
// what the toolkit puts there. One that is not ours and private is left
// alone, and the toolkit's own warning says why.
void UsePrivateRuntimeDirectory() {
  if (const char *dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir != '\0') return;
  const std::string path = "/tmp/tallix-runtime-" + std::to_string(::geteuid());
  ::mkdir(path.c_str(), 0700);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 0777) != 0700) {
    return;
  }
  ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
}

}  // namespace

int main(int argc, char **argv) {
#ifdef SIGPIPE
  // A line to a standard error (or output) whose reader has gone, as in
  // `2>&1 | head`, fails with EPIPE instead of ending the program mid-run;
  // the sockets already send with MSG_NOSIGNAL.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // The program's own options first, so --help and a bad option are
  // answered also without a display.
  TStartOptions options;
  cli::OptionParser parser = StartOptionParser(&options);
  const cli::Outcome outcome = parser.parse(OwnArguments(argc, argv));
  if (outcome != cli::Outcome::kRun) return parser.finish(outcome);
  // Asked before the toolkit opens descriptors of its own, one of which may
  // have the number (see ReadyFdOpen).
  if (options.readyFd >= 0 && !ReadyFdOpen(options.readyFd)) {
    std::fprintf(stderr, "Tallix_c: --ready-fd %d: the descriptor cannot be written\n", options.readyFd);
    options.readyFd = -1;
  }
  // Without a display the toolkit would abort with a message about its
  // platform plugins; say what is wrong and what to use instead.
  if (!DisplayAvailable(argc, argv)) {
    std::fputs(kNoDisplayMessage, stderr);
    return 2;
  }
  std::string error;
  if (!SetPipeDirectory(options.pipeDirectory, &error)) {
    std::fprintf(stderr, "Tallix_c: %s\n", error.c_str());
    return 2;
  }
  // The pipe directory is settled (its default follows XDG_RUNTIME_DIR):
  // only now may the toolkit be given a runtime directory.
  UsePrivateRuntimeDirectory();
  // Before the toolkit starts its threads, which then leave the stop
  // signals to the thread that takes them.
  WatchWindowStopEvents();
  CTallix_cApp app(argc, argv);
  return app.InitInstance(options);
}
