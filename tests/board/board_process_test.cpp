// tallix-board as a process, started as a user or a test system starts it:
// what it does with a standard error nobody reads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "board_image.h"
#include "pipe_client.h"
#include "test_bench_protocol.h"

extern char **environ;

namespace {

constexpr auto kLimit = std::chrono::seconds(20);

struct Process {
  pid_t pid = -1;
  // The exit code, 128 + the signal that ended it, or -1 (after killing it)
  // when it did not end within the limit.
  int wait(std::chrono::seconds limit = kLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  bool running() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
};

enum class Stderr { ToFile, ClosedPipe };

class BoardProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board_test::boardImagePresent());
    char pattern[] = "/tmp/tallix-board-process-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    if (m_process.pid > 0) {
      kill(m_process.pid, SIGKILL);
      m_process.wait();
    }
    std::filesystem::remove_all(m_dir);
  }

  // Runs in m_dir, standard output to /dev/null; SIGPIPE at its default, as
  // a shell leaves it.
  void start(const std::vector<std::string> &args, Stderr where = Stderr::ToFile) {
    std::vector<std::string> all = {TALLIX_BOARD_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int ends[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, m_dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (where == Stderr::ClosedPipe) {
      ASSERT_EQ(pipe(ends), 0);
      close(ends[0]);  // the reader has gone before the first line
      posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, log().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    ASSERT_EQ(posix_spawn(&m_process.pid, argv[0], &actions, &attributes, argv.data(), environ), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (ends[1] >= 0) close(ends[1]);
  }
  std::string path(const std::string &name) const { return m_dir + "/" + name; }
  std::string log() const { return path("stderr.txt"); }

  std::string m_dir;
  Process m_process;
};

// One key and a display query on input pipe 1 in pipes, answered.
::testing::AssertionResult pressOneKey(const std::string &pipes) {
  std::string error;
  auto pipe = ConnectPipe(PipeAddress(pipes, TestBenchInputName(1)), kLimit, &error);
  const char bytes[] = {62, static_cast<char>(kLcdQuery)};
  std::string answer;
  if (pipe && pipe->send(bytes, sizeof bytes, kLimit, &error) &&
      pipe->receive(kLcdAnswerSize, kLimit, &answer, &error)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << error;
}

TEST_F(BoardProcess, ClosedStandardErrorNeitherEndsTheRunNorChangesItsExitCode) {
  start({"--pipe-dir", path("pipes"), board_test::boardImagePath()}, Stderr::ClosedPipe);
  // The pipe's address is logged at start, the power report at the stop:
  // each line meets a closed pipe.
  ASSERT_TRUE(pressOneKey(path("pipes")));
  ASSERT_TRUE(m_process.running());
  kill(m_process.pid, SIGTERM);
  EXPECT_EQ(m_process.wait(), 0) << "128 + 13 is SIGPIPE";
  struct stat info {};
  EXPECT_EQ(stat(path("TallixBoardState.bin").c_str(), &info), 0) << "saved at the stop";
}

}  // namespace
