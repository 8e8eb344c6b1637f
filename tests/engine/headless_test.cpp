// tallix-headless as a process: options, a pipe offered again after each
// client, and shutdown on a signal while the test-bench thread is busy.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "application.h"
#include "child_process.h"
#include "engine_test_support.h"
#include "pipe.h"

extern char **environ;

namespace {

struct Process {
  pid_t pid = -1;
  // Waits for the exit, up to the limit; -1 (after killing it) when it hung.
  int wait(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// stderr goes to errPath, or nowhere when it is empty.
Process spawnHeadless(const std::string &cwd, const std::vector<std::string> &args, const std::string &errPath = "") {
  std::vector<std::string> all = {TALLIX_HEADLESS};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.empty() ? "/dev/null" : errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Process process;
  EXPECT_EQ(posix_spawn(&process.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return process;
}


off_t fileSize(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

TEST(Headless, CommandLine) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {{"--help"}, 0},
      {{"--test-bench"}, 2},
      {{"--test-bench", "0"}, 2},
      {{"--test-bench", "6"}, 2},
      {{"--test-bench", "12"}, 2},
      {{"--pipe-dir"}, 2},
      {{"--window"}, 2},
      {{"--pipe-dir", dir.path() + "/no/such/dir"}, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(spawnHeadless(dir.path(), c.args).wait(std::chrono::seconds(30)), c.exitCode) << c.args[0];
  }
}

class HeadlessRun : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    m_process = spawnHeadless(m_dir.path(), {"--test-bench", "2", "--pipe-dir", m_dir.path() + "/pipes"});
  }
  void TearDown() override {
    if (m_process.pid > 0 && waitpid(m_process.pid, nullptr, WNOHANG) == 0) {
      kill(m_process.pid, SIGKILL);
      waitpid(m_process.pid, nullptr, 0);
    }
  }
  std::string pipe() const { return m_dir.path() + "/pipes/Test-Bench2"; }

  TempDir m_dir;
  Process m_process;
};

TEST_P(HeadlessRun, OffersThePipeAgainAndSavesOnTheSignal) {
  for (const std::string &keys : {std::string{42}, std::string{43}}) {
    RawClient client = RawClient::connectTo(pipe());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(keys + "T"));
    ASSERT_EQ(client.receive(2).size(), 2U);
  }
  kill(m_process.pid, GetParam());
  EXPECT_EQ(m_process.wait(std::chrono::seconds(30)), 0);
  ASSERT_EQ(fileSize(m_dir.path() + "/TallixState.bin"), 40);

  // The next start continues the game: both clients' keys are in it.
  m_process = spawnHeadless(m_dir.path(), {"--test-bench", "2", "--pipe-dir", m_dir.path() + "/pipes"});
  RawClient client = RawClient::connectTo(pipe());
  ASSERT_TRUE(client.send(std::string{31} + "T"));  // compare 78 with 7642
  ASSERT_EQ(client.receive(2).size(), 2U);
  kill(m_process.pid, SIGTERM);
  EXPECT_EQ(m_process.wait(std::chrono::seconds(30)), 0);
  std::ifstream in(m_dir.path() + "/TallixState.bin", std::ios::binary);
  std::uint32_t fields[6] = {};
  in.read(reinterpret_cast<char *>(fields), sizeof fields);
  EXPECT_EQ(fields[2], 7642U);  // TargetNumber
  EXPECT_EQ(fields[3], 78U);    // userentry
  EXPECT_EQ(fields[4], 1U);     // tryCounter
}

TEST_P(HeadlessRun, StopsPromptlyWhileAClientFloodsIt) {
  RawClient client = RawClient::connectTo(pipe());
  ASSERT_TRUE(client.connected());
  std::atomic<bool> sending{true};
  std::atomic<long> sent{0};
  std::thread flood([&] {
    const std::string block(4096, static_cast<char>(62));
    while (sending.load() && client.send(block)) sent += 4096;
  });
  // Beyond what the socket buffers: the test-bench thread is busy with keys.
  const bool flooding = Eventually([&] { return sent.load() > 1 << 19; }, std::chrono::seconds(60));
  if (!flooding) {
    sending = false;
    flood.join();
    FAIL() << "the flood never got going";
  }
  kill(m_process.pid, GetParam());
  const int exitCode = m_process.wait(std::chrono::seconds(30));
  sending = false;
  flood.join();
  EXPECT_EQ(exitCode, 0) << "-1 means it did not stop";
  EXPECT_EQ(fileSize(m_dir.path() + "/TallixState.bin"), 40);
}

// A log whose reader has gone: the run goes on, the game is saved at the
// stop and the exit code is the one of a run with its log read.
TEST(HeadlessClosedLog, RunsOnAndExitsZeroAtItsStop) {
  TempDir dir;
  // stderr is the write end of a pipe whose read end is already closed, as
  // after `2>&1 | head` has read its lines: every log line meets EPIPE.
  test_support::ChildOptions options;
  options.dir = dir.path();
  options.stderrTo = test_support::ChildStderr::ClosedPipe;
  test_support::ChildProcess process;
  std::string error;
  ASSERT_TRUE(process.start({TALLIX_HEADLESS, "--test-bench", "1", "--pipe-dir", dir.path()}, options, &error)) << error;
  for (int client = 0; client < 2; ++client) {  // each connection is logged
    RawClient bench = RawClient::connectTo(dir.path() + "/Test-Bench");
    ASSERT_TRUE(bench.connected());
    ASSERT_TRUE(bench.send(std::string{62} + "T"));
    ASSERT_EQ(bench.receive(2).size(), 2U);
  }
  ASSERT_TRUE(process.running()) << "ended by a log line it could not write";
  kill(process.pid(), SIGTERM);
  EXPECT_EQ(process.wait(std::chrono::seconds(30)), 0) << "128 + 13 is SIGPIPE";
  std::ifstream in(dir.path() + "/TallixState.bin", std::ios::binary);
  std::uint32_t fields[4] = {};
  in.read(reinterpret_cast<char *>(fields), sizeof fields);
  EXPECT_EQ(fields[3], 11U) << "userentry after the keys 1, 1";
}

std::string fileText(const std::string &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool answersText(const std::string &path) {
  RawClient client = RawClient::connectTo(path, std::chrono::seconds(30));
  return client.connected() && client.send("T") && client.receive(2).size() == 2;
}

// The pipe directory (or the socket in it) vanishes while the simulator
// waits for clients, as a clean-up of /tmp or $XDG_RUNTIME_DIR does: the
// simulator offers the pipe again, the directory again only for this user,
// and says so.
TEST(HeadlessPipeLoss, PipeAndDirectoryAreOfferedAgain) {
  TempDir dir;
  const std::string pipes = dir.path() + "/pipes";
  const std::string log = dir.path() + "/log";
  Process process = spawnHeadless(dir.path(), {"--test-bench", "1", "--pipe-dir", pipes}, log);
  const std::string socket = pipes + "/Test-Bench";
  ASSERT_TRUE(answersText(socket));

  std::filesystem::remove_all(pipes);
  EXPECT_TRUE(answersText(socket)) << "after the directory was removed";
  struct stat info {};
  ASSERT_EQ(lstat(pipes.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700U);

  ASSERT_EQ(unlink(socket.c_str()), 0);
  EXPECT_TRUE(answersText(socket)) << "after the socket was removed";

  // Another simulator holds the name for a while: this one keeps trying and
  // takes the name back once it is free.
  std::string error;
  std::unique_ptr<LocalPipe> squatter;
  ASSERT_TRUE(Eventually([&] {
    // The simulator may take the name back first; then it goes again.
    std::filesystem::remove_all(pipes);
    if (SetPipeDirectory(pipes, &error)) squatter = CreateLocalPipe("Test-Bench", &error);
    return squatter != nullptr;
  })) << error;
  EXPECT_TRUE(Eventually([&] { return fileText(log).find("in use by another simulator") != std::string::npos; },
                         std::chrono::seconds(30)));
  squatter->shutDown();
  squatter.reset();
  EXPECT_TRUE(answersText(socket)) << "after the name was free again";

  kill(process.pid, SIGTERM);
  EXPECT_EQ(process.wait(std::chrono::seconds(30)), 0);
  const std::string said = fileText(log);
  EXPECT_NE(said.find("can no longer be reached"), std::string::npos) << said;
  EXPECT_NE(said.find("offered again at " + socket), std::string::npos) << said;
}

// The output pipe comes back the same way: a watcher finds it again after
// its socket, and then its directory, were removed.
TEST(HeadlessPipeLoss, OutputPipeIsOfferedAgain) {
  TempDir dir;
  const std::string pipes = dir.path() + "/pipes";
  const std::string log = dir.path() + "/log";
  Process process = spawnHeadless(dir.path(), {"--test-bench", "1", "--pipe-dir", pipes}, log);
  const std::string output = pipes + "/scgen";
  ASSERT_TRUE(RawClient::connectTo(output, std::chrono::seconds(30)).connected());
  ASSERT_EQ(unlink(output.c_str()), 0);
  EXPECT_TRUE(RawClient::connectTo(output, std::chrono::seconds(30)).connected()) << "after the socket was removed";
  std::filesystem::remove_all(pipes);
  EXPECT_TRUE(RawClient::connectTo(output, std::chrono::seconds(30)).connected()) << "after the directory was removed";
  kill(process.pid, SIGTERM);
  EXPECT_EQ(process.wait(std::chrono::seconds(30)), 0);
  const std::string said = fileText(log);
  EXPECT_NE(said.find("output pipe at " + output + " can no longer be reached"), std::string::npos) << said;
  EXPECT_NE(said.find("output pipe offered again at " + output), std::string::npos) << said;
}

// A test system streams keys, each followed by a text query, and counts the
// answers while the stop signal comes. Every key before the last answered
// query has had its effect seen, so the saved record must be the game after
// at least those keys (and at most all that were sent). The record is
// checked by replaying the keys through the shared game code here.
TEST_P(HeadlessRun, SavedGameHoldsEveryAnsweredKey) {
  RawClient client = RawClient::connectTo(pipe());
  ASSERT_TRUE(client.connected());
  std::atomic<bool> sending{true};
  std::atomic<long> sent{0};
  std::atomic<long> answered{0};
  std::thread writer([&] {
    std::string block;
    for (long i = 0; sending.load(); i += 64) {
      block.clear();
      for (long k = i; k < i + 64; ++k) block += {static_cast<char>(StreamKey(k)), 'T'};
      if (!client.send(block)) break;
      sent += 64;
    }
  });
  // The state file as it is the moment the connection ends: the game is
  // saved before the pipe is closed.
  std::atomic<off_t> sizeAtEnd{-2};
  std::thread reader([&] {
    // Each answer is two zero bytes; the connection ends with the simulator.
    for (;;) {
      const std::string got = client.receive(2 * 64);
      answered += static_cast<long>(got.size() / 2);
      if (got.size() < 2 * 64) break;
    }
    sizeAtEnd = fileSize(m_dir.path() + "/TallixState.bin");
  });
  const bool streaming = Eventually([&] { return answered.load() > 2000; }, std::chrono::seconds(60));
  if (streaming) kill(m_process.pid, GetParam());
  const int exitCode = streaming ? m_process.wait(std::chrono::seconds(30)) : -2;
  sending = false;
  writer.join();
  reader.join();
  ASSERT_TRUE(streaming) << "the stream never got going";
  EXPECT_EQ(exitCode, 0) << "-1 means it did not stop";
  EXPECT_EQ(sizeAtEnd.load(), 40) << "the connection ended before the game was saved";

  std::ifstream in(m_dir.path() + "/TallixState.bin", std::ios::binary);
  TMyApplication saved{};
  in.read(reinterpret_cast<char *>(&saved), sizeof saved);
  ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(sizeof saved));
  EXPECT_TRUE(SavedGameFollowsTheStream(&saved, answered.load(), sent.load()))
      << "the saved game is not the game after the " << answered.load() << " answered keys or any later key up to the "
      << sent.load() << " sent; tries saved " << saved.tryCounter;
}

// A client that connects and sends nothing holds the pipe only while nobody
// else waits: with another client queued it is let go after --client-idle,
// the waiting one is served, and the log says so. Alone, it is kept.
TEST(HeadlessIdleClient, IsLetGoOnlyWhileAnotherWaits) {
  TempDir dir;
  const std::string log = dir.path() + "/log";
  Process process =
      spawnHeadless(dir.path(), {"--test-bench", "1", "--pipe-dir", dir.path() + "/pipes", "--client-idle", "0.2"}, log);
  const std::string pipe = dir.path() + "/pipes/Test-Bench";
  {
    RawClient alone = RawClient::connectTo(pipe);
    ASSERT_TRUE(alone.connected());
    EXPECT_FALSE(alone.closedByPeer(std::chrono::milliseconds(600))) << "let go with nobody waiting";
    ASSERT_TRUE(alone.send("T"));
    EXPECT_EQ(alone.receive(2), std::string(2, '\0'));
  }
  RawClient silent = RawClient::connectTo(pipe);
  ASSERT_TRUE(silent.connected());
  RawClient waiting = RawClient::connectTo(pipe);
  ASSERT_TRUE(waiting.connected());
  ASSERT_TRUE(waiting.send("T"));
  EXPECT_EQ(waiting.receive(2, std::chrono::seconds(20)), std::string(2, '\0'));
  EXPECT_TRUE(silent.closedByPeer());
  kill(process.pid, SIGTERM);
  EXPECT_EQ(process.wait(std::chrono::seconds(30)), 0);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("input pipe 1: a client sent nothing for 0.2 s while others waited; it is let go"),
            std::string::npos)
      << text.str();
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessRun, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT),
                         [](const auto &param) {
                           switch (param.param) {
                             case SIGTERM: return "SIGTERM";
                             case SIGINT: return "SIGINT";
                             case SIGHUP: return "SIGHUP";
                             default: return "SIGQUIT";
                           }
                         });

}  // namespace
