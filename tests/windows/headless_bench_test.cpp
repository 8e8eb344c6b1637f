// tallix-bench.exe driving tallix-headless.exe over the real pipe names, as a
// test system on Windows does, and the console's stop events saving the game.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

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
  void startOn(int n) {
    std::string error;
    ASSERT_TRUE(m_program->start(headless() + " --test-bench " + std::to_string(n), m_dir->path(),
                                m_dir->file("headless.log"), &error))
        << error;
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
