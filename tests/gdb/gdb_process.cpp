/*
 * Starts gdb as a child process, gathers its output in a temporary file and returns it with the
 * exit state. RunGdb builds the argument list, spawns the child with its streams redirected, polls
 * until it exits or the limit passes, and reads the file once the child is reaped. With a file in
 * place of a pipe, the child's output waits for no reader.
 */
#include "gdb_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

namespace {

constexpr const char *kGdb = "/usr/bin/gdb-multiarch";

std::string tempPath() {
  char path[] = "/tmp/tallix-gdb-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd >= 0) ::close(fd);
  return path;
}

}  // namespace

bool GdbAvailable() { return ::access(kGdb, X_OK) == 0; }

GdbRun RunGdb(const std::vector<std::string> &arguments, const std::vector<std::string> &commands,
              std::chrono::seconds limit, const std::string &workingDirectory) {
  const std::string outputPath = tempPath();
  std::vector<std::string> words = {kGdb, "--batch", "-nx"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  for (const std::string &command : commands) {
    words.push_back("-ex");
    words.push_back(command);
  }
  std::vector<char *> argv;
  // The pointers lead into the strings of words, so words must not change between here and the
  // spawn.
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_TRUNC, 0);
  // This follows the opening of descriptor 1; done earlier, it would copy the parent's output
  // instead.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  pid_t pid = -1;
  GdbRun run;
  const int spawned = posix_spawn(&pid, kGdb, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child ended by a signal leaves finished false and exitCode at -1.
  run.finished = WIFEXITED(status);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(outputPath);
  std::ostringstream text;
  text << in.rdbuf();
  run.output = text.str();
  ::unlink(outputPath.c_str());
  return run;
}
