// tallix-bench record: key reports made by the engine's key-report path,
// as the window makes them after a click, written as a scenario that then
// replays against a fresh tallix-headless.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>

#include "application_lock.h"
#include "bench_cli.h"
#include "engine_test_support.h"
#include "pipe.h"
#include "scenario_test_support.h"
#include "test_bench.h"

namespace {

using namespace std::chrono_literals;

// An output stream another thread can wait on.
class WatchedBuffer : public std::streambuf {
 public:
  bool waitFor(const std::string &part, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_text.find(part) != std::string::npos; });
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) append(std::string(1, static_cast<char>(c)));
    return c;
  }
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    append(std::string(s, static_cast<std::size_t>(n)));
    return n;
  }

 private:
  void append(const std::string &more) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text += more;
    m_changed.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_text;
};

struct Recording {
  int code = -1;
  std::string out;
  std::string err;
};

// Starts record in a thread, waits until it has the output pipe, then
// plays the keys as the window reports clicks.
Recording recordWhilePlaying(const std::vector<std::string> &args, const std::vector<int> &keys) {
  WatchedBuffer outBuffer;
  WatchedBuffer errBuffer;
  std::ostream out(&outBuffer);
  std::ostream err(&errBuffer);
  Recording recording;
  std::thread recorder([&] { recording.code = RunBench(args, out, err); });
  const bool listening = errBuffer.waitFor("recording key reports from", 20s);
  EXPECT_TRUE(listening) << errBuffer.text();
  for (const int key : listening ? keys : std::vector<int>{}) {
    KeyPressLocked(key);  // what the key worker does with the click's key
    SendKeyReport(key);   // what the button's release sends
  }
  recorder.join();
  recording.out = outBuffer.text();
  recording.err = errBuffer.text();
  return recording;
}

std::string withoutComments(const std::string &text) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text[start] != '#') kept += text.substr(start, end - start + 1);
    start = end + 1;
  }
  return kept;
}

TEST(Record, WritesAPressAndAnExpectPerKeyAndReplaysOnAFreshSimulator) {
  Scratch dir;
  std::string error;
  ASSERT_TRUE(SetPipeDirectory(dir.path() + "/pipes", &error)) << error;
  FreshGame();
  ASSERT_TRUE(StartTestBench());
  // 4711 compare, 9999 compare, backspace (nothing after a compare), 7642
  // compare (won on the third try), 5 (a new game with the entry 5), clear.
  const std::vector<int> keys = {52, 42, 62, 62, 31, 44, 44, 44, 44, 31, 35, 42, 54, 52, 63, 31, 53, 71};
  const std::string file = dir.path() + "/session.scenario";
  const Recording recording =
      recordWhilePlaying({"record", "--pipe-dir", dir.path() + "/pipes", "--count", "18", file}, keys);
  ASSERT_EQ(recording.code, 0) << recording.err;
  const std::string expected =
      "press 4\nexpect \"Number?\" 4\n"
      "press 7\nexpect \"Number?\" 47\n"
      "press 1\nexpect \"Number?\" 471\n"
      "press 1\nexpect \"Number?\" 4711\n"
      "press N\nexpect \"Too Small\" 4711\n"
      "press 9\nexpect \"Number?\" 9\n"
      "press 9\nexpect \"Number?\" 99\n"
      "press 9\nexpect \"Number?\" 999\n"
      "press 9\nexpect \"Number?\" 9999\n"
      "press N\nexpect \"Too Big\" 9999\n"
      "press b\nexpect \"Too Big\" 9999\n"
      "press 7\nexpect \"Number?\" 7\n"
      "press 6\nexpect \"Number?\" 76\n"
      "press 4\nexpect \"Number?\" 764\n"
      "press 2\nexpect \"Number?\" 7642\n"
      "press N\nexpect \"WON!\" 3\n"
      "press 5\nexpect \"Number?\" 5\n"
      "press O\nexpect \"Number?\" 0\n";
  const std::string written = dir.read("session.scenario");
  EXPECT_EQ(withoutComments(written), expected);
  EXPECT_EQ(recording.out, expected) << "each step is shown as it is recorded";
  EXPECT_NE(recording.err.find("recorded 18 keys to " + file), std::string::npos) << recording.err;

  const BenchResult replay = Bench({"run", "--headless", TALLIX_HEADLESS, file});
  EXPECT_EQ(replay.code, 0) << replay.out << replay.err;
  // The replay checks what it was given: one changed expect fails it there.
  std::string changed = written;
  changed.replace(changed.find("\"WON!\" 3"), 8, "\"WON!\" 2");
  const BenchResult wrong = Bench({"run", "--headless", TALLIX_HEADLESS, dir.write("changed.scenario", changed)});
  EXPECT_EQ(wrong.code, 1) << wrong.out;
  EXPECT_NE(wrong.out.find("changed.scenario:34: expect \"WON!\" 2"), std::string::npos) << wrong.out;
}

// A stand-in window on its own output pipe in dir, writing the given bytes
// once a client is there, then going away.
class FakeWindow {
 public:
  // stayOpen: after the bytes, keep the pipe open until the window goes.
  FakeWindow(const std::string &dir, std::string bytes, bool stayOpen = false) {
    std::string error;
    EXPECT_TRUE(SetPipeDirectory(dir, &error)) << error;
    m_pipe = CreateLocalPipe(kTestBenchOutputName, &error);
    EXPECT_TRUE(m_pipe) << error;
    m_thread = std::thread([this, bytes, stayOpen] {
      if (m_pipe && m_pipe->waitForClient(20s)) m_pipe->write(bytes.data(), bytes.size());
      std::unique_lock<std::mutex> lock(m_mutex);
      if (stayOpen) m_gone.wait_for(lock, 20s, [this] { return m_leaving; });
      if (m_pipe) m_pipe->shutDown();
    });
  }
  ~FakeWindow() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_leaving = true;
    }
    m_gone.notify_all();
    m_thread.join();
  }

 private:
  std::unique_ptr<LocalPipe> m_pipe;
  std::mutex m_mutex;
  std::condition_variable m_gone;
  bool m_leaving = false;
  std::thread m_thread;
};

std::string report(const std::string &letter) {
  const std::uint64_t rows[10] = {};
  char dump[161];
  FormatLcdDump(rows, dump);
  return letter + "\xA1" + std::string(dump, 161) + std::string(2, '\0');
}

TEST(Record, EndsWhenTheWindowGoesAndKeepsWhatItHas) {
  Scratch dir;
  const std::string file = dir.path() + "/s.scenario";
  Recording recording;
  {
    FakeWindow window(dir.path() + "/pipes", report("5") + report("") + report("\x01"));
    std::ostringstream out;
    std::ostringstream err;
    recording.code = RunBench({"record", "--pipe-dir", dir.path() + "/pipes", file}, out, err);
    recording.err = err.str();
  }
  EXPECT_EQ(recording.code, 0) << recording.err;
  EXPECT_NE(recording.err.find("recorded 3 keys to " + file + " ("), std::string::npos) << recording.err;
  // A blank display reads as "" and ""; keys without a letter stay comments.
  EXPECT_EQ(withoutComments(dir.read("s.scenario")), "press 5\nexpect \"\" \"\"\nexpect \"\" \"\"\nexpect \"\" \"\"\n");
  EXPECT_NE(dir.read("s.scenario").find("# a key without a letter\n"), std::string::npos);
  EXPECT_NE(dir.read("s.scenario").find("# a key report with byte 1, which names no key\n"), std::string::npos);
}

TEST(Record, EndsWhenNoKeyCameForTheIdleTime) {
  Scratch dir;
  FakeWindow window(dir.path() + "/pipes", report("7"), true);
  const BenchResult result =
      Bench({"record", "--pipe-dir", dir.path() + "/pipes", "--idle", "0.3", dir.path() + "/s.scenario"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_NE(result.err.find("recorded 1 key to " + dir.path() + "/s.scenario (no key for 0.3 s)"), std::string::npos)
      << result.err;
  EXPECT_EQ(withoutComments(dir.read("s.scenario")), "press 7\nexpect \"\" \"\"\n");
}

TEST(Record, RefusesToOverwriteUnlessForced) {
  Scratch dir;
  const std::string file = dir.write("old.scenario", "press 1\n");
  {
    // Refused before it looks for a window: none is running here.
    const BenchResult refused = Bench({"record", "--pipe-dir", dir.path() + "/pipes", file});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find(file + ": it exists (give --force to overwrite it)"), std::string::npos) << refused.err;
  }
  EXPECT_EQ(dir.read("old.scenario"), "press 1\n");
  {
    FakeWindow window(dir.path() + "/pipes2", report("N"));
    const BenchResult forced = Bench({"record", "--pipe-dir", dir.path() + "/pipes2", "--force", file});
    EXPECT_EQ(forced.code, 0) << forced.err;
  }
  EXPECT_EQ(withoutComments(dir.read("old.scenario")), "press N\nexpect \"\" \"\"\n");
}

// A file with no step would not load as a scenario: none is made, and an
// old one given with --force stays as it was.
TEST(Record, WithNoKeyReportedNothingIsWritten) {
  Scratch dir;
  for (const bool idle : {false, true}) {
    const std::string pipes = dir.path() + (idle ? "/pipes2" : "/pipes1");
    FakeWindow window(pipes, "", idle);
    std::vector<std::string> args = {"record", "--pipe-dir", pipes, dir.path() + "/s.scenario"};
    if (idle) args.insert(args.begin() + 1, {"--idle", "0.2"});
    const BenchResult result = Bench(args);
    EXPECT_EQ(result.code, 1) << result.err;
    EXPECT_NE(result.err.find("no key was reported; nothing written"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/s.scenario"));
  }
  const std::string old = dir.write("old.scenario", "press 1\n");
  FakeWindow window(dir.path() + "/pipes3", "");
  const BenchResult forced = Bench({"record", "--pipe-dir", dir.path() + "/pipes3", "--force", old});
  EXPECT_EQ(forced.code, 1) << forced.err;
  EXPECT_EQ(dir.read("old.scenario"), "press 1\n");
}

TEST(Record, WithoutAWindowItSaysSoWithinItsTimeOut) {
  Scratch dir;
  const BenchResult result =
      Bench({"record", "--pipe-dir", dir.path() + "/pipes", "--timeout", "0.2", dir.path() + "/s.scenario"});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.err.find("cannot connect to " + dir.path() + "/pipes/scgen"), std::string::npos) << result.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/s.scenario")) << "no file without a window";
}

}  // namespace
