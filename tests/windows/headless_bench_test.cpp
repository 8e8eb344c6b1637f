// tallix-bench.exe driving tallix-headless.exe over the real pipe names, as a
// test system on Windows does, and the console's stop events saving the game.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "application.h"
#include "engine_test_support.h"
#include "pipe_client.h"
#include "test_bench_protocol.h"
#include "windows_test_support.h"

namespace {

constexpr unsigned long kLimitMs = 20000;
// userentry sits at byte 12 of the saved game record, little-endian.
constexpr std::size_t kUserEntryOffset = 12;

std::string quoted(const std::string &path) { return "\"" + path + "\""; }

std::string headless() { return quoted(WindowsPath(TALLIX_HEADLESS_EXE)); }

std::string bench(int pipe, const std::string &command) {
  return quoted(WindowsPath(TALLIX_BENCH_EXE)) + " --timeout 10 --pipe " + std::to_string(pipe) + " " + command;
}

std::uint32_t savedEntry(const Bytes &file) {
  if (file.size() < kUserEntryOffset + 4) {
    ADD_FAILURE() << "a state file of " << file.size() << " bytes has no entry";
    return 0xFFFFFFFF;
  }
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(file[kUserEntryOffset + i]) << (8 * i);
  return value;
}

class HeadlessUnderWine : public ::testing::Test {
 protected:
  // Console events reach only the processes of one console: the test's
  // programs share a new one of the test's own (under Wine the console a
  // program starts with takes no events). Each runs in a process group of
  // its own, which starts with Ctrl+C ignored, as when a job runner starts
  // it that way: the program must take Ctrl+C back itself.
  static void SetUpTestSuite() {
    FreeConsole();
    AllocConsole();
  }

  // Starts tallix-headless.exe on input pipe n in the scratch directory.
  void startOn(int n, const std::string &options = "") {
    std::string error;
    ASSERT_TRUE(m_program->start(headless() + " --test-bench " + std::to_string(n) + options, m_dir->path(),
                                m_dir->file("headless.log"), &error))
        << error;
  }

  // A client of the test's own on input pipe n, as a test system holds one.
  std::unique_ptr<PipeConnection> client(int n) {
    std::string error;
    auto connection = ConnectPipe(PipeAddress("", n == 1 ? "Test-Bench" : "Test-Bench" + std::to_string(n)),
                                  std::chrono::milliseconds(kLimitMs), &error);
    EXPECT_NE(connection, nullptr) << error << log();
    return connection;
  }

  RunResult run(int pipe, const std::string &command) {
    RunResult result = RunProgram(bench(pipe, command), m_dir->path(), kLimitMs);
    EXPECT_TRUE(result.finished) << command << " did not end";
    return result;
  }

  std::string log() const {
    Bytes bytes;
    ReadWholeFile(m_dir->file("headless.log"), &bytes);
    return std::string(bytes.begin(), bytes.end());
  }

  // Stops it with Ctrl+C and checks that it saved and ended well. (Wine
  // sends no Ctrl+Break; the stop events test covers it.)
  void stopWithCtrlC() {
    ASSERT_TRUE(m_program->sendConsoleEvent(CTRL_C_EVENT)) << LastError();
    unsigned long code = 99;
    ASSERT_TRUE(m_program->waitForExit(kLimitMs, &code)) << "still running after the console event\n" << log();
    EXPECT_EQ(code, 0UL) << log();
    EXPECT_NE(log().find("game saved to TallixState.bin"), std::string::npos) << log();
  }

  Bytes savedGame() const {
    Bytes bytes;
    EXPECT_TRUE(ReadWholeFile(m_dir->file("TallixState.bin"), &bytes)) << "no state file\n" << log();
    return bytes;
  }

  std::unique_ptr<ScratchDir> m_dir = std::make_unique<ScratchDir>();
  std::unique_ptr<Program> m_program = std::make_unique<Program>();
};

// Each input pipe by its own name: keys typed over it reach the game, the
// queries answer with the display, and Ctrl+C saves what was typed.
TEST_F(HeadlessUnderWine, BenchToolDrivesTheGameOnEveryInputPipe) {
  for (int n = 1; n <= kTestBenchInputCount; ++n) {
    SCOPED_TRACE("pipe " + std::to_string(n));
    m_program = std::make_unique<Program>();  // ends the last one
    m_dir = std::make_unique<ScratchDir>();
    startOn(n);
    // The letters 4 and 7 are the keys with codes 52 and 42.
    RunResult pressed = run(n, "press 47");
    EXPECT_EQ(pressed.exitCode, 0UL) << pressed.output << log();
    RunResult shown = run(n, "expect Number? 47");
    EXPECT_EQ(shown.exitCode, 0UL) << shown.output << log();
    RunResult dump = run(n, "lcd");
    EXPECT_EQ(dump.exitCode, 0UL) << dump.output;
    EXPECT_EQ(dump.output.find_first_not_of("0123456789ABCDEF"), kLcdDumpDigits) << dump.output;
    // Through a pipe, as a script reads it: the line ends as on Linux.
    EXPECT_EQ(dump.output.substr(kLcdDumpDigits), "\n");
    stopWithCtrlC();
    const Bytes game = savedGame();
    ASSERT_EQ(game.size(), 40U);
    EXPECT_EQ(savedEntry(game), 47U);
  }
}

TEST_F(HeadlessUnderWine, OutputPipeIsOfferedUnderItsName) {
  startOn(1);
  ASSERT_EQ(run(1, "text").exitCode, 0UL) << log();  // it is up once pipe 1 answers
  std::string error;
  auto watcher = ConnectPipe("\\\\.\\pipe\\scgen", std::chrono::seconds(10), &error);
  ASSERT_NE(watcher, nullptr) << error;
  std::string got;
  EXPECT_FALSE(watcher->receive(1, std::chrono::milliseconds(100), &got, &error));
  EXPECT_TRUE(watcher->timedOut()) << "no key is clicked, so no report comes: " << error;
  watcher.reset();
  stopWithCtrlC();
}

TEST_F(HeadlessUnderWine, ClientsOneAfterAnotherAreEachServed) {
  startOn(2);
  for (const char *letters : {"1", "2", "3"}) {
    RunResult pressed = run(2, std::string("press ") + letters);
    EXPECT_EQ(pressed.exitCode, 0UL) << pressed.output << log();
  }
  RunResult shown = run(2, "expect Number? 123");
  EXPECT_EQ(shown.exitCode, 0UL) << shown.output << log();
  stopWithCtrlC();
  EXPECT_EQ(savedEntry(savedGame()), 123U);
}

TEST_F(HeadlessUnderWine, SavedGameIsLoadedAtTheNextStart) {
  startOn(3);
  ASSERT_EQ(run(3, "press 9").exitCode, 0UL) << log();
  stopWithCtrlC();
  m_program = std::make_unique<Program>();
  startOn(3);
  RunResult shown = run(3, "expect Number? 9");
  EXPECT_EQ(shown.exitCode, 0UL) << shown.output << log();
  EXPECT_NE(log().find("game loaded"), std::string::npos) << log();
  stopWithCtrlC();
}

// Sends bytes and reads the answer of size bytes; "" when that worked,
// else why not.
std::string ask(PipeConnection &connection, const std::string &bytes, std::size_t size,
                std::chrono::milliseconds limit = std::chrono::milliseconds(kLimitMs)) {
  std::string error;
  std::string answer;
  if (!connection.send(bytes.data(), bytes.size(), limit, &error)) return error;
  if (!connection.receive(size, limit, &answer, &error)) return error;
  return answer.size() == size ? "" : "short answer";
}

const std::string kText(1, static_cast<char>(kTextQuery));

// A client that comes while another is served connects and waits with its
// keys unread; once the first has gone it is served, and every key of both
// is in the game, in turn.
TEST_F(HeadlessUnderWine, SecondClientWaitsItsTurnAndIsServedWithEveryKey) {
  startOn(1);
  auto first = client(1);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(ask(*first, std::string{52} + kText, 2), "") << log();  // the key 4
  auto second = client(1);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(ask(*second, std::string{42} + kText, 2, std::chrono::milliseconds(300)), "")
      << "answered while another client was served";
  ASSERT_TRUE(second->timedOut());
  first.reset();
  std::string error;
  std::string answer;
  EXPECT_TRUE(second->receive(2, std::chrono::milliseconds(kLimitMs), &answer, &error)) << error << log();
  second.reset();
  stopWithCtrlC();
  const Bytes game = savedGame();
  EXPECT_EQ(savedEntry(game), 47U) << "the first client's 4, then the second's 7";
}

// tallix-bench.exe while another client holds the pipe: it says it waits
// behind another client, not that the simulator does not answer.
TEST_F(HeadlessUnderWine, BenchToolSaysItIsQueuedBehindAnotherClient) {
  startOn(2);
  auto holder = client(2);
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(ask(*holder, kText, 2), "") << log();
  const std::string exe = quoted(WindowsPath(TALLIX_BENCH_EXE));
  RunResult queued = RunProgram(exe + " --timeout 1 --pipe 2 text", m_dir->path(), kLimitMs);
  EXPECT_EQ(queued.exitCode, 1UL) << queued.output;
  EXPECT_NE(queued.output.find("tallix-bench: connected to \\\\.\\pipe\\Test-Bench2, but the pipe is still serving "
                               "another client: nothing this client sent was read within 1 s"),
            std::string::npos)
      << queued.output;
  holder.reset();
  RunResult served = run(2, "text");
  EXPECT_EQ(served.exitCode, 0UL) << served.output << log();
  stopWithCtrlC();
}

// A client that sends nothing is kept while it is alone; with another one
// waiting it is let go after --client-idle, the log says so, and the
// waiting one is served.
TEST_F(HeadlessUnderWine, SilentClientIsLetGoOnlyWhileAnotherWaits) {
  startOn(3, " --client-idle 0.3");
  std::string error;
  std::string got;
  {
    auto alone = client(3);
    ASSERT_NE(alone, nullptr);
    EXPECT_FALSE(alone->receive(1, std::chrono::milliseconds(900), &got, &error));
    EXPECT_TRUE(alone->timedOut()) << "let go with nobody waiting: " << error;
    EXPECT_EQ(ask(*alone, kText, 2), "") << log();
  }
  auto silent = client(3);
  ASSERT_NE(silent, nullptr);
  auto waiting = client(3);
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(ask(*waiting, kText, 2), "") << log();
  EXPECT_FALSE(silent->receive(1, std::chrono::milliseconds(kLimitMs), &got, &error));
  EXPECT_FALSE(silent->timedOut()) << "the silent client's connection did not end";
  waiting.reset();
  silent.reset();
  stopWithCtrlC();
  EXPECT_NE(log().find("input pipe 3: a client sent nothing for 0.3 s while others waited; it is let go"),
            std::string::npos)
      << log();
}

// A client streams keys, each followed by a text query, while Ctrl+C comes.
// When its connection ends the state file is already whole and holds the
// game after every answered key (at most every key sent): the record is
// checked by replaying the keys through the game code here.
TEST_F(HeadlessUnderWine, StopWhileAClientStreamsSavesEveryAnsweredKeyBeforeItsConnectionEnds) {
  startOn(4);
  auto streamer = client(4);
  ASSERT_NE(streamer, nullptr);
  std::atomic<bool> sending{true};
  std::atomic<long> sent{0};
  std::atomic<long> answered{0};
  std::thread writer([&] {
    std::string block;
    std::string error;
    for (long i = 0; sending.load(); i += 64) {
      block.clear();
      for (long k = i; k < i + 64; ++k) block += {static_cast<char>(StreamKey(k)), static_cast<char>(kTextQuery)};
      if (!streamer->send(block.data(), block.size(), std::chrono::milliseconds(kLimitMs), &error)) break;
      sent += 64;
    }
  });
  Bytes atEnd;
  bool fileAtEnd = false;
  std::string endedWith;
  std::thread reader([&] {
    std::string got;
    std::string error;
    // Each answer is two zero bytes; the connection ends with the program.
    while (streamer->receive(2 * 64, std::chrono::milliseconds(kLimitMs), &got, &error)) answered += 64;
    answered += static_cast<long>(got.size() / 2);
    endedWith = error;
    fileAtEnd = ReadWholeFile(m_dir->file("TallixState.bin"), &atEnd);
  });
  bool streaming = false;
  for (int i = 0; i < 2000 && !streaming; ++i) {
    streaming = answered.load() > 1000;
    if (!streaming) Sleep(10);
  }
  if (streaming) {
    ASSERT_TRUE(m_program->sendConsoleEvent(CTRL_C_EVENT)) << LastError();
  }
  unsigned long code = 99;
  const bool ended = m_program->waitForExit(kLimitMs, &code);
  sending = false;
  m_program = std::make_unique<Program>();  // ends it if it still runs
  writer.join();
  reader.join();
  ASSERT_TRUE(streaming) << "the stream never got going\n" << log();
  ASSERT_TRUE(ended) << log();
  EXPECT_EQ(code, 0UL) << log();
  ASSERT_TRUE(fileAtEnd) << "no state file when the connection ended (" << endedWith << ")\n" << log();
  ASSERT_EQ(atEnd.size(), sizeof(TMyApplication)) << "the connection ended before the game was saved";
  EXPECT_EQ(atEnd, savedGame()) << "the file changed after the connection ended";

  TMyApplication saved{};
  std::memcpy(&saved, atEnd.data(), sizeof saved);
  EXPECT_TRUE(SavedGameFollowsTheStream(&saved, answered.load(), sent.load()))
      << "the saved game is not the game after the " << answered.load() << " answered keys or any later key up to the "
      << sent.load() << " sent; tries saved " << saved.tryCounter;
}

// The two programs read their command lines as on Linux: --help on
// standard output with exit code 0, an unknown option and a missing value
// refused with the program's name and exit code 2.
TEST(ProgramOptionsUnderWine, HelpUnknownOptionAndMissingValue) {
  ScratchDir dir;
  for (const std::string &program : {std::string(TALLIX_HEADLESS_EXE), std::string(TALLIX_BENCH_EXE)}) {
    const std::string name = program.find("tallix-bench") != std::string::npos ? "tallix-bench" : "tallix-headless";
    const std::string exe = quoted(WindowsPath(program));
    const RunResult help = RunProgram(exe + " --help", dir.path(), kLimitMs);
    EXPECT_EQ(help.exitCode, 0UL) << name;
    EXPECT_NE(help.output.find("usage: " + name), std::string::npos) << help.output;
    const RunResult unknown = RunProgram(exe + " --bogus", dir.path(), kLimitMs);
    EXPECT_EQ(unknown.exitCode, 2UL) << name;
    EXPECT_NE(unknown.output.find(name + ": unknown option --bogus"), std::string::npos) << unknown.output;
    const RunResult missing = RunProgram(exe + " --pipe-dir", dir.path(), kLimitMs);
    EXPECT_EQ(missing.exitCode, 2UL) << name;
    EXPECT_NE(missing.output.find(name + ": missing value for --pipe-dir (DIR)"), std::string::npos) << missing.output;
  }
}

}  // namespace
