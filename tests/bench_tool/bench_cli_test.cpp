// tallix-bench against a real tallix-headless, and against stand-in servers
// that answer wrongly or not at all.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "bench_cli.h"
#include "child_process.h"
#include "pipe_client.h"
#include "bench_client.h"
#include "pipe.h"
#include "application_lock.h"
#include "refresh_target.h"
#include "test_bench.h"

// Exercises the bench tool from argument parsing to exit code, mostly by calling RunBench inside
// the test process and searching the text it printed. Tests that need pipes work in a temporary
// directory of their own, so the sockets of different tests cannot collide. FakeSimulator answers
// one request with fixed bytes to provoke protocol errors, HeadlessSession runs a real simulator
// as a child process, and the watch tests play the reporting side themselves. The directory is
// declared before whatever uses its sockets, so it is removed last.
extern char **environ;

namespace {

struct Result {
  int code;
  std::string out;
  std::string err;
};

// Both streams are string streams, so a test sees exactly what the tool printed, and the returned
// code stands for the exit code of the process.
Result bench(std::vector<std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = RunBench(args, out, err);
  return {code, out.str(), err.str()};
}

class PipeDir {
 public:
  PipeDir() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tallix-bench-test-XXXXXX";
    m_path = mkdtemp(pattern);
  }
  ~PipeDir() { std::filesystem::remove_all(m_path); }
  const std::string &path() const { return m_path; }

 private:
  std::string m_path;
};

// Covers unknown commands and options, missing or surplus arguments, and numbers that are
// malformed or out of range. Key code 256 does not fit the single byte sent on the pipe, and 81
// and 84 would be taken there as the queries Q and T.
TEST(BenchCommandLine, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"dance"},
      {"keys"},
      {"keys", "256"},
      {"keys", "-1"},
      {"keys", "12x"},
      {"keys", "81"},
      {"keys", "43", "84"},
      {"press", "8x"},
      {"press"},
      {"text", "extra"},
      {"expect", "Too Big"},
      {"watch", "0"},
      {"--pipe", "6", "text"},
      {"--pipe", "0", "text"},
      {"--timeout", "0", "text"},
      {"--timeout", "soon", "text"},
      {"--colour", "red", "text"},
      {"--pipe-dir"},
      {"show", "--bogus"},
      {"show", "--json", "extra"},
      {"draw", "WON!"},
      {"draw", "WON!", "2", "--xml"},
      {"board-wait"},
      {"board-wait", "soon"},
      {"board-wait", "-1"},
      {"board-wait", "1000000000"},
  };
  for (const auto &args : cases) {
    const Result result = bench(args);
    // The first case has no arguments at all, so args[0] may only be read after the check for
    // empty.
    EXPECT_EQ(result.code, kBenchUsage) << (args.empty() ? "(nothing)" : args[0]);
    EXPECT_NE(result.err.find("usage:"), std::string::npos);
  }
  // Asking for help is not a usage error, so it must end with the success code.
  EXPECT_EQ(bench({"--help"}).code, kBenchOk);
}

// Each expected text is searched for as a part of the error output, so the usage lines around it
// may change without breaking the test.
TEST(BenchCommandLine, UsageErrorsSayWhatWasWanted) {
  struct Case {
    std::vector<std::string> args;
    const char *says;
  };
  const Case cases[] = {
      {{"watch", "--idle", "1"}, "options go before the command: --idle after watch"},
      {{"text", "--pipe", "2"}, "options go before the command: --pipe after text"},
      {{"keys", "43", "--timeout", "1"}, "options go before the command: --timeout after keys"},
      {{"expect", "Number?"}, "expect takes TEXT and NUMBER"},
      {{"press", "88", "N"}, "press takes one word of key letters"},
      {{"lcd", "now"}, "lcd takes no arguments"},
      {{"keys", "43", "87"},
       "key code 87 cannot be sent: the byte starts the wait request on the pipe (81 and 84 are the queries Q and "
       "T, 87 starts the wait request W)"},
      {{"keys", "81"}, "key code 81 cannot be sent: the byte is a query on the pipe"},
      {{"--bogus"}, "tallix-bench: unknown option --bogus"},
      {{"--pipe-dir"}, "tallix-bench: missing value for --pipe-dir (DIR)"},
      {{"watch", "1", "2"}, "watch takes at most a COUNT"},
  };
  for (const Case &c : cases) {
    const Result result = bench(c.args);
    EXPECT_EQ(result.code, kBenchUsage) << c.args[0];
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
}

TEST(BenchMessages, TimeLimitsAreGivenInSeconds) {
  struct Case {
    long long ms;
    const char *text;
  };
  // Trailing zeros and a bare decimal point are dropped: 250 ms gives "0.25 s", 5000 ms gives "5
  // s". Large values stay in seconds, so a whole day is "86400 s".
  const Case cases[] = {
      {200, "0.2 s"}, {250, "0.25 s"}, {1, "0.001 s"}, {5000, "5 s"},
      {12500, "12.5 s"}, {100000, "100 s"}, {86400000, "86400 s"},
  };
  for (const Case &c : cases) EXPECT_EQ(DescribeSeconds(std::chrono::milliseconds(c.ms)), c.text) << c.ms;
}

TEST(BenchCommandLine, NoSimulatorIsAFailureNamingTheSocket) {
  PipeDir dir;
  const Result result = bench({"--pipe-dir", dir.path(), "--timeout", "0.2", "--pipe", "3", "text"});
  EXPECT_EQ(result.code, kBenchFailed);
  // Pipe 3 has its number in the socket name, while pipe 1 is plain "Test-Bench", as the tests
  // further down show.
  EXPECT_NE(result.err.find(dir.path() + "/Test-Bench3"), std::string::npos) << result.err;
}

// The failure's line goes to a standard error whose reader has gone (as in
// `tallix-bench ... 2>&1 | head -0`): the exit code is still the failure's,
// not the end by SIGPIPE.
TEST(BenchCommandLine, ClosedStandardErrorDoesNotChangeTheExitCode) {
  PipeDir dir;
  test_support::ChildOptions options;
  options.stderrTo = test_support::ChildStderr::ClosedPipe;
  // A real child process is needed here: SIGPIPE would hit the process that writes, and bench()
  // writes to strings, where it cannot occur.
  test_support::ChildProcess bench;
  std::string error;
  ASSERT_TRUE(bench.start({TALLIX_BENCH_PROGRAM, "--pipe-dir", dir.path(), "--timeout", "0.2", "text"}, options, &error))
      << error;
  const int code = bench.wait();
  // wait() reports an end by signal as 128 plus the signal number, so SIGPIPE (13) would show up
  // as 141.
  ASSERT_TRUE(code >= 0 && code < 128) << "ended by signal " << code - 128;
  EXPECT_EQ(code, kBenchFailed);
}

// A stand-in simulator on input pipe 1 that answers with fixed bytes.
class FakeSimulator {
 public:
  FakeSimulator(const std::string &dir, std::string answer) {
    std::string error;
    // CreateLocalPipe is given only a name, so the directory has to be set before the pipe is
    // created.
    EXPECT_TRUE(SetPipeDirectory(dir, &error)) << error;
    m_pipe = CreateLocalPipe(TestBenchInputName(1), &error);
    EXPECT_TRUE(m_pipe) << error;
    m_thread = std::thread([this, answer] {
      if (!m_pipe->waitForClient(std::chrono::seconds(20))) return;
      std::uint8_t byte = 0;
      // Only the first byte of a request triggers the answer; whatever follows is read and
      // dropped.
      if (m_pipe->read(&byte, 1) == 1) m_pipe->write(answer.data(), answer.size());
      std::uint8_t rest[64];
      // Reading on until the client leaves keeps the connection open, so a truncated answer is
      // followed by silence and the tool has to run into its own time limit.
      while (m_pipe->read(rest, sizeof rest) > 0) {
      }
    });
  }
  ~FakeSimulator() {
    // The thread may still be waiting for a client or for more bytes, so the pipe is shut down
    // before the join; otherwise the join could last the full 20 seconds.
    m_pipe->shutDown();
    m_thread.join();
  }

 private:
  std::unique_ptr<LocalPipe> m_pipe;
  std::thread m_thread;
};

// An answer starts with its length. A display dump needs 0xA1, which is 161: 160 hex digits and a
// zero byte. 0xA0 announces 160 and is refused at once, while 0xA1 followed by only 100 digits
// leaves the tool waiting until the limit. For text, 0x64 is 100, one above the largest length
// allowed.
TEST(BenchCommandLine, BadOrMissingAnswersAreFailures) {
  struct Case {
    const char *command;
    std::string answer;
    const char *reason;
  };
  // The zero byte is added by count, because appending the literal "\0" would add nothing.
  const std::string goodDump = std::string(160, '0') + std::string(1, '\0');
  const Case cases[] = {
      {"lcd", "", "no answer from"},
      {"lcd", std::string("\xA0") + goodDump, "not 161"},
      {"lcd", std::string("\xA1") + std::string(159, '0') + "x" + std::string(1, '\0'), "not an upper-case hex digit"},
      {"lcd", std::string("\xA1") + std::string(160, '0') + "!", "does not end in a zero byte"},
      {"lcd", std::string("\xA1") + std::string(100, '0'), "no answer from"},
      {"text", std::string("\x05" "ab"), "no answer from"},
      {"text", std::string("\x64"), "over 99"},
  };
  for (const Case &c : cases) {
    PipeDir dir;
    FakeSimulator fake(dir.path(), c.answer);
    const Result result = bench({"--pipe-dir", dir.path(), "--timeout", "0.3", c.command});
    EXPECT_EQ(result.code, kBenchFailed) << c.reason;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(dir.path() + "/Test-Bench"), std::string::npos) << result.err;
  }
}

// 0.0001 s is a tenth of a millisecond and becomes 0 when cut to whole milliseconds. The tool must
// use 1 ms instead, which is why all three values report "within 0.001 s".
TEST(BenchCommandLine, ATimeoutBelowAMillisecondIsStillALimit) {
  for (const char *timeout : {"0.0001", "0.0004", "0.001"}) {
    PipeDir dir;
    FakeSimulator silent(dir.path(), "");
    auto call = std::async(std::launch::async, [&] { return bench({"--pipe-dir", dir.path(), "--timeout", timeout, "lcd"}); });
    ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready) << timeout << " s became no limit";
    const Result result = call.get();
    EXPECT_EQ(result.code, kBenchFailed) << timeout;
    EXPECT_NE(result.err.find("within 0.001 s"), std::string::npos) << result.err;
  }
}

class HeadlessSession : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pipes = m_dir.path() + "/pipes";
    std::vector<std::string> args = {TALLIX_HEADLESS, "--test-bench", "1", "--pipe-dir", pipes};
    std::vector<char *> argv;
    // argv points into the strings of args, so args must stay unchanged and alive until the spawn
    // has returned.
    for (auto &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The simulator starts in the temporary directory, so a file it creates by relative path
    // disappears with the directory.
    posix_spawn_file_actions_addchdir_np(&actions, m_dir.path().c_str());
    // This returns once the process exists, not once its pipes do, so the first command of a test
    // may have to wait for the socket.
    ASSERT_EQ(posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  void TearDown() override {
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    // SIGTERM has to lead to a regular exit with status 0, so a simulator that crashed or was
    // killed by the signal fails the test even if all its checks passed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Result run(std::vector<std::string> args) {
    // Options must come before the command, so the directory goes in front; a test may still pass
    // further options such as --timeout ahead of its command.
    args.insert(args.begin(), {"--pipe-dir", m_dir.path() + "/pipes"});
    return bench(args);
  }

  PipeDir m_dir;
  pid_t m_pid = -1;
};

TEST_F(HeadlessSession, PlayAGameAndCheckWhatIsShown) {
  EXPECT_EQ(run({"expect", "Number?", "0"}).code, kBenchOk);
  EXPECT_EQ(run({"press", "4711N"}).code, kBenchOk);
  EXPECT_EQ(run({"expect", "Too Small", "4711"}).code, kBenchOk);

  const Result wrong = run({"expect", "Too Big", "4711"});
  EXPECT_EQ(wrong.code, kBenchFailed);
  EXPECT_NE(wrong.err.find("shown:    text \"Too Small\", number \"4711\""), std::string::npos) << wrong.err;
  EXPECT_NE(wrong.err.find("|#####"), std::string::npos) << "a picture of the display";

  EXPECT_EQ(run({"keys", "71", "62", "63"}).code, kBenchOk);  // a new game, then 1 2
  const Result shown = run({"show"});
  EXPECT_EQ(shown.code, kBenchOk);
  EXPECT_NE(shown.out.find("text:   \"Number?\""), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("number: \"12\""), std::string::npos) << shown.out;

  const Result lcd = run({"lcd"});
  EXPECT_EQ(lcd.code, kBenchOk);
  // 160 hex digits and a line end, which the next check finds at index 160 as the first character
  // that is no digit.
  EXPECT_EQ(lcd.out.size(), 161U);
  EXPECT_EQ(lcd.out.find_first_not_of("0123456789ABCDEF"), 160U);

  // The text query gives two empty lines although the display shows "Number?" and 12, so it is no
  // substitute for show.
  EXPECT_EQ(run({"text"}).out, "\n\n");
}

// The value of "key": "..." in one line of JSON (no escapes in these values).
std::string jsonText(const std::string &json, const std::string &key) {
  const std::string start = "\"" + key + "\": \"";
  const std::size_t from = json.find(start);
  // A missing key yields a readable marker such as "(no text)", so the comparison fails with a
  // message that names the key.
  if (from == std::string::npos) return "(no " + key + ")";
  const std::size_t begin = from + start.size();
  return json.substr(begin, json.find('"', begin) - begin);
}

TEST_F(HeadlessSession, ShowAsJsonCarriesTheDumpItsSegmentsAndTheDecodedLines) {
  ASSERT_EQ(run({"press", "4711N"}).code, kBenchOk);
  const Result shown = run({"show", "--json"});
  ASSERT_EQ(shown.code, kBenchOk) << shown.err;
  EXPECT_EQ(jsonText(shown.out, "text"), "Too Small");
  EXPECT_EQ(jsonText(shown.out, "number"), "4711");
  EXPECT_NE(shown.out.find("\"indicators\": []"), std::string::npos) << shown.out;
  const std::string dump = run({"lcd"}).out.substr(0, 160);
  EXPECT_EQ(jsonText(shown.out, "lcd"), dump);
  EXPECT_NE(shown.out.find("|#####.................###"), std::string::npos) << "the picture";

  // Segment s of common c is bit s % 32 of the dump's word 2c + s / 32.
  const std::size_t list = shown.out.find("\"segments\": [");
  ASSERT_NE(list, std::string::npos);
  std::size_t at = list + 13;  // the [
  int lit = 0;
  for (int common = 0; common < 10; ++common) {
    const std::size_t open = shown.out.find('"', at);
    ASSERT_NE(open, std::string::npos);
    const std::string row = shown.out.substr(open + 1, 40);
    // A row is a quote, 40 characters and a quote: with the opening quote at open, the closing one
    // is at open + 41 and the search resumes at open + 42.
    ASSERT_EQ(shown.out[open + 41], '"') << "40 segments in row " << common;
    at = open + 42;
    for (int segment = 0; segment < 40; ++segment) {
      // A word is 8 hex digits. For common 3 and segment 35 it is word 2 * 3 + 1 = 7, starting at
      // digit 56, and the bit is 35 % 32 = 3.
      const std::string word = dump.substr(static_cast<std::size_t>(8 * (2 * common + segment / 32)), 8);
      const bool on = ((std::stoul(word, nullptr, 16) >> (segment % 32)) & 1U) != 0;
      EXPECT_EQ(row[static_cast<std::size_t>(segment)], on ? '1' : '0') << "COM" << common << " SEG" << segment;
      lit += on ? 1 : 0;
    }
  }
  // Guards against a blank display, for which an all-zero dump and all-zero rows would agree
  // without proving anything.
  EXPECT_GT(lit, 40);
}

// The steps share one running game, so their order matters: 4711 and 9000 are the first two tries
// and 7642 wins on the third, hence the number 3. The first step presses nothing and compares the
// display as it is after the start.
TEST_F(HeadlessSession, DrawShowsWhatTheGameShowsForTheSameLines) {
  const struct {
    const char *keys;
    const char *text;
    const char *number;
  } cases[] = {{"", "Number?", "0"}, {"4711N", "Too Small", "4711"}, {"9000N", "Too Big", "9000"},
               {"7642N", "WON!", "3"}};
  for (const auto &step : cases) {
    if (*step.keys != '\0') {
      ASSERT_EQ(run({"press", step.keys}).code, kBenchOk);
    }
    // draw goes through bench() without a pipe directory, since it renders the given lines itself;
    // only the image to compare with comes from the simulator.
    const Result drawn = bench({"draw", step.text, step.number, "--json"});
    ASSERT_EQ(drawn.code, kBenchOk) << drawn.err;
    EXPECT_EQ(jsonText(drawn.out, "lcd"), run({"lcd"}).out.substr(0, 160)) << step.text;
    EXPECT_EQ(bench({"draw", step.text, step.number}).out, run({"show"}).out) << step.text;
  }
}

TEST_F(HeadlessSession, WinningShowsTheTryCount) {
  EXPECT_EQ(run({"press", "9000N"}).code, kBenchOk);
  EXPECT_EQ(run({"expect", "Too Big", "9000"}).code, kBenchOk);
  EXPECT_EQ(run({"press", "7642N"}).code, kBenchOk);
  EXPECT_EQ(run({"expect", "WON!", "2"}).code, kBenchOk);
}

// A client that holds the pipe and sends nothing: a call that times out
// behind it says it is queued, not that the simulator does not answer; once
// the pipe is free the next call goes through.
TEST_F(HeadlessSession, ACallQueuedBehindASilentClientSaysSo) {
  const std::string socket = m_dir.path() + "/pipes/Test-Bench";
  ASSERT_EQ(run({"text"}).code, kBenchOk);  // the pipe is up
  std::string error;
  auto silent = ConnectPipe(socket, std::chrono::seconds(10), &error);
  ASSERT_NE(silent, nullptr) << error;
  // The key is 1, so had it reached the game after all, the last check would find 1 instead of 0
  // in the number line.
  const Result queued = run({"--timeout", "0.3", "press", "1"});
  EXPECT_EQ(queued.code, kBenchFailed);
  EXPECT_NE(queued.err.find("connected to " + socket + ", but the pipe is still serving another client"),
            std::string::npos)
      << queued.err;
  EXPECT_EQ(queued.err.find("does not answer"), std::string::npos) << queued.err;
  silent.reset();
  // The call that gave up in the queue left no key behind.
  EXPECT_EQ(run({"expect", "Number?", "0"}).code, kBenchOk);
}

TEST(BenchWatch, PrintsEachKeyReportDecoded) {
  PipeDir dir;
  std::string error;
  ASSERT_TRUE(SetPipeDirectory(dir.path(), &error)) << error;
  auto output = CreateLocalPipe(kTestBenchOutputName, &error);
  ASSERT_TRUE(output) << error;
  std::thread reporter([&] {
    ASSERT_TRUE(output->waitForClient(std::chrono::seconds(20)));
    std::uint64_t rows[10] = {};
    // The 10 rows of 64 bits become 160 hex digits, and the last place takes the zero byte. The
    // string below is built with an explicit length so that this byte is kept.
    char dump[161];
    FormatLcdDump(rows, dump);
    const std::string lcd = std::string("\xA1") + std::string(dump, 161) + std::string(2, '\0');
    // A report with a key is the key byte, the length 0xA1, 161 dump bytes and two zero bytes. The
    // second report lacks the key byte and begins with 0xA1, which watch must print as a key
    // without a letter.
    output->write(("5" + lcd).data(), 1 + lcd.size());
    output->write(lcd.data(), lcd.size());
  });
  // The count of 2 makes watch return after the second report; without it the call would go on
  // waiting.
  const Result result = bench({"--pipe-dir", dir.path(), "watch", "2"});
  reporter.join();
  EXPECT_EQ(result.code, kBenchOk) << result.err;
  EXPECT_EQ(result.out,
            "key \"5\" (code 53): text \"\", number \"\"\n"
            "key without a letter: text \"\", number \"\"\n");
}

// A reader that has gone (`watch | head -3`): watch stops at the first
// report it cannot write, says so, and fails, instead of watching on for
// nobody.
TEST(BenchWatch, StopsWhenItsOutputCannotBeWritten) {
  PipeDir dir;
  std::string error;
  ASSERT_TRUE(SetPipeDirectory(dir.path(), &error)) << error;
  auto output = CreateLocalPipe(kTestBenchOutputName, &error);
  ASSERT_TRUE(output) << error;
  std::thread reporter([&] {
    ASSERT_TRUE(output->waitForClient(std::chrono::seconds(20)));
    std::uint64_t rows[10] = {};
    char dump[161];
    FormatLcdDump(rows, dump);
    const std::string report = "5\xA1" + std::string(dump, 161) + std::string(2, '\0');
    // The loop ends early once a write fails because watch has closed its end; 50 reports are only
    // an upper bound.
    for (int i = 0; i < 50 && output->write(report.data(), report.size()); ++i) {
    }
    // Ends the connection even if watch is still reading, so the test does not depend on the write
    // error alone to finish.
    output->shutDown();
  });
  // The buffer has no storage, so the first character already goes to overflow, and its
  // end-of-file result puts the stream into a failed state.
  struct Closed : std::streambuf {
    int_type overflow(int_type) override { return traits_type::eof(); }
  } closed;
  std::ostream out(&closed);
  std::ostringstream err;
  // RunBench is called directly because bench() would supply an output stream that accepts
  // everything.
  const int code = RunBench({"--pipe-dir", dir.path(), "watch"}, out, err);
  reporter.join();
  EXPECT_EQ(code, kBenchFailed);
  EXPECT_NE(err.str().find("watch stopped: its output cannot be written"), std::string::npos) << err.str();
}

}  // namespace
