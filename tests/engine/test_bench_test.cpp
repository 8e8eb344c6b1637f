// The test-bench protocol through real sockets: queries, keys, the repaint
// throttle, choosing and replacing the input pipe, and key reports on the
// output pipe.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "application.h"
#include "engine_test_support.h"
#include "graphics.h"
#include "pipe.h"
#include "test_bench_session.h"

namespace {

// Drives the bench as an outside program would: bytes go in through a client connection, and the
// replies are compared with LCD memory and game state read directly in the same process. One
// global environment starts the bench with a temporary pipe directory, this fake clock and a loop
// thread, which the tests share. Each fixture test then begins with a fresh game and pipe 1 chosen
// anew. A reply also synchronises: bytes are handled in order, so once it arrives the keys sent
// before it have taken effect. The clock moves only when a test advances it, and is atomic so that
// other threads can read it.
std::atomic<std::uint64_t> fakeNow{1'000'000'000};
std::uint64_t fakeClock() { return fakeNow.load(); }

class BenchEnvironment : public ::testing::Environment {
 public:
  // The pipe directory and the clock are set before StartTestBench, so nothing the bench opens or
  // times later falls back on other values. A failed ASSERT leaves SetUp at once, before the bench
  // is started.
  void SetUp() override {
    m_dir = std::make_unique<TempDir>();
    std::string error;
    ASSERT_TRUE(SetPipeDirectory(m_dir->pipeDirectory(), &error)) << error;
    SetTestBenchClock(&fakeClock);
    FreshGame();
    m_loop = std::make_unique<LoopThread>();
    ASSERT_TRUE(StartTestBench());
  }
  // Runs after the last test: the input closes while the loop thread still exists, and the
  // directory goes last because the pipes live in it.
  void TearDown() override {
    CloseTestBenchInput();
    m_loop.reset();
    m_dir.reset();
  }
  static LoopThread &loop() { return *m_loop; }

 private:
  std::unique_ptr<TempDir> m_dir;
  static std::unique_ptr<LoopThread> m_loop;
};

std::unique_ptr<LoopThread> BenchEnvironment::m_loop;
// GoogleTest takes ownership of the environment, so nothing here deletes it. Registration happens
// during static initialisation, ahead of the test run that calls SetUp.
const auto *const environment = ::testing::AddGlobalTestEnvironment(new BenchEnvironment);

std::string inputPath(int n) { return LocalPipeAddress(TestBenchInputName(n)); }

std::string currentDump() {
  // Ten rows of 64 bits give 10 * 16 = 160 hex digits; the buffer's 161st byte is not part of the
  // result.
  std::uint64_t rows[10];
  CopyLcdMemory(rows);
  char dump[161];
  FormatLcdDump(rows, dump);
  return std::string(dump, 160);
}

class TestBenchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshGame();
    // Drops the pipe and client the previous test may have left, so the connection below reaches a
    // new pipe.
    SelectTestBenchInput(1);
    m_client = RawClient::connectTo(inputPath(1));
    ASSERT_TRUE(m_client.connected());
  }

  // Uses EXPECT because ASSERT needs a function returning void. A failed exchange therefore comes
  // back as a short string.
  std::string lcdAnswer() {
    EXPECT_TRUE(m_client.send("Q"));
    return m_client.receive(162);
  }

  RawClient m_client;
};

TEST_F(TestBenchTest, TextQueryAnswersTwoEmptyLines) {
  ASSERT_TRUE(m_client.send("T"));
  EXPECT_EQ(m_client.receive(2), std::string("\0\0", 2));
}

TEST_F(TestBenchTest, LcdQueryAnswersLengthHexDigitsAndZero) {
  const std::string answer = lcdAnswer();
  ASSERT_EQ(answer.size(), 162U);
  // 0xA1 is 161, the bytes that follow it: 160 digits and the closing zero.
  EXPECT_EQ(static_cast<std::uint8_t>(answer[0]), 0xA1);
  EXPECT_EQ(answer[161], '\0');
  EXPECT_EQ(answer.substr(1, 160).find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(answer.substr(1, 160), currentDump());
}

TEST_F(TestBenchTest, KeysBeforeAQueryShowInItsAnswer) {
  const std::string before = lcdAnswer().substr(1, 160);
  // Raw key codes: 43 twice enters 88 and 31 submits it, hence the one try below. No wait is
  // needed, since the next query travels behind them on the same connection.
  ASSERT_TRUE(m_client.send(std::string{43, 43, 31}));
  const std::string after = lcdAnswer().substr(1, 160);
  EXPECT_NE(after, before);
  EXPECT_EQ(after, currentDump());
  std::lock_guard<std::mutex> lock(ApplicationLock());
  EXPECT_EQ(TheApplication.userentry, 88U);
  EXPECT_EQ(TheApplication.tryCounter, 1);
  EXPECT_EQ(TheApplication.state, StateComparison);
}

TEST_F(TestBenchTest, QueryBytesAreAnsweredNeverTakenAsKeys) {
  // Every query is answered in order; a query byte taken as a key would
  // leave its answer out and shift everything after it.
  ASSERT_TRUE(m_client.send(std::string("QTQT") + std::string{62} + "T"));
  // The answers start at 0 (Q), 162 (T), 164 (Q), 326 (T) and 328 (T). Key 62 adds no bytes here
  // and only enters the 1 checked at the end.
  const std::string answers = m_client.receive(162 + 2 + 162 + 2 + 2);
  ASSERT_EQ(answers.size(), 330U);
  EXPECT_EQ(static_cast<std::uint8_t>(answers[0]), 0xA1);
  EXPECT_EQ(answers.substr(162, 2), std::string("\0\0", 2));
  EXPECT_EQ(static_cast<std::uint8_t>(answers[164]), 0xA1);
  EXPECT_EQ(answers.substr(326, 4), std::string("\0\0\0\0", 4));
  std::lock_guard<std::mutex> lock(ApplicationLock());
  EXPECT_EQ(TheApplication.userentry, 1U);
}

TEST_F(TestBenchTest, QueriesRepaintAtMostOncePerInterval) {
  LoopThread &loop = BenchEnvironment::loop();
  struct Step {
    std::uint64_t advance;  // nanoseconds since the previous query
    const char *query;
    bool repaints;
  };
  // The steps build on each other, with 100,000,000 ns between repaints. After the first one, 50 +
  // 50 ms lands exactly on the deadline and does not repaint; 1 ns more does and sets a new
  // deadline. Then 99,999,999 + 1 is again exactly on it, and the last 1 ns passes it.
  const Step steps[] = {
      {5'000'000'000, "Q", true},  // long after any earlier deadline
      {50'000'000, "Q", false},
      {50'000'000, "T", false},  // exactly at the deadline: not later than it
      {1, "Q", true},
      {99'999'999, "T", false},
      {1, "T", false},
      {1, "Q", true},
  };
  for (const Step &step : steps) {
    fakeNow += step.advance;
    // Read before the query goes out; the answer received below marks the query as done, so its
    // repaint is in the second count.
    const int before = loop.repaintCount();
    ASSERT_TRUE(m_client.send(step.query));
    ASSERT_FALSE(m_client.receive(step.query[0] == 'Q' ? 162 : 2).empty());
    EXPECT_EQ(loop.repaintCount() - before, step.repaints ? 1 : 0) << "query " << step.query << " after +" << step.advance;
  }
}

// One client per choice of the pipe, as the menu offers it: a client that
// comes while another is served waits unanswered, and when the served one
// leaves, the pipe goes without carrying out the waiting one's keys.
TEST_F(TestBenchTest, ClientWaitingBehindTheOneClientIsNeverServed) {
  // The completed exchange proves that this client is the one being served before the second
  // connects.
  ASSERT_TRUE(m_client.send("T"));
  ASSERT_EQ(m_client.receive(2).size(), 2U);
  RawClient second;
  ASSERT_TRUE(RawClient::tryConnect(inputPath(1), &second)) << "a client that comes while another is served is queued";
  ASSERT_TRUE(second.send(std::string{52} + "T"));
  EXPECT_EQ(second.receive(2, std::chrono::milliseconds(100)), "");
  m_client = RawClient();
  EXPECT_TRUE(second.closedByPeer());
  ASSERT_TRUE(Eventually([] { return TestBenchInputFinished(); }));
  std::lock_guard<std::mutex> lock(ApplicationLock());
  // Key 52 would have entered a 4, so 0 shows that the waiting client's bytes were discarded.
  EXPECT_EQ(TheApplication.userentry, 0U);
}

TEST_F(TestBenchTest, ChoosingTheSamePipeAgainDropsItsClientAndOffersAFreshOne) {
  ASSERT_TRUE(m_client.send("T"));
  ASSERT_EQ(m_client.receive(2).size(), 2U);
  SelectTestBenchInput(1);
  EXPECT_TRUE(m_client.closedByPeer());
  RawClient fresh = RawClient::connectTo(inputPath(1));
  ASSERT_TRUE(fresh.send("T"));
  EXPECT_EQ(fresh.receive(2), std::string("\0\0", 2));
}

TEST_F(TestBenchTest, PipeWhoseClientHasGoneServesNobodyUntilChosenAgain) {
  // The client leaves right after this byte, yet its key must still be carried out, as the last
  // check shows.
  ASSERT_TRUE(m_client.send(std::string{52}));
  m_client = RawClient();
  ASSERT_TRUE(Eventually([] { return TestBenchInputFinished(); }));
  RawClient late;
  EXPECT_FALSE(RawClient::tryConnect(inputPath(1), &late));
  SelectTestBenchInput(1);
  EXPECT_FALSE(TestBenchInputFinished());
  late = RawClient::connectTo(inputPath(1));
  ASSERT_TRUE(late.send("Q"));
  const std::string answer = late.receive(162);
  ASSERT_EQ(answer.size(), 162U);
  EXPECT_EQ(answer.substr(1, 160), currentDump());
  std::lock_guard<std::mutex> lock(ApplicationLock());
  EXPECT_EQ(TheApplication.userentry, 4U);  // the key of the first client
}

TEST_F(TestBenchTest, ClosingWhileTheThreadIsBlockedInARead) {
  ASSERT_TRUE(m_client.send("T"));
  ASSERT_EQ(m_client.receive(2).size(), 2U);  // the thread now waits for more
  // No further byte is coming, so the close itself has to end the blocked read.
  CloseTestBenchInput();
  EXPECT_TRUE(m_client.closedByPeer());
  SelectTestBenchInput(2);
  RawClient other = RawClient::connectTo(inputPath(2));
  ASSERT_TRUE(other.send("T"));
  EXPECT_EQ(other.receive(2).size(), 2U);
}

TEST_F(TestBenchTest, SwitchingBetweenPipes) {
  // Pipe 3 comes twice to show that a replaced pipe can be offered again.
  for (const int n : {3, 5, 3}) {
    SelectTestBenchInput(n);
    RawClient client = RawClient::connectTo(inputPath(n));
    ASSERT_TRUE(client.send("T")) << n;
    EXPECT_EQ(client.receive(2).size(), 2U) << n;
  }
  RawClient stale;
  EXPECT_FALSE(RawClient::tryConnect(inputPath(5), &stale)) << "pipe 5 was replaced by pipe 3";
}

TEST(TestBenchOutput, KeyReportsAreWholeAndNeverStallTheCaller) {
  FreshGame();
  RawClient watcher = RawClient::connectTo(LocalPipeAddress(kTestBenchOutputName));
  ASSERT_TRUE(watcher.connected());
  // The writer thread takes the client with the first report after it came.
  std::string report;
  ASSERT_TRUE(Eventually([&] {
    // Sent again on each attempt, because a report that goes out before the writer has the client
    // may never reach it. Surplus '5' reports can thus precede the flood.
    SendKeyReport(53);
    report = watcher.receive(165, std::chrono::milliseconds(50));
    return !report.empty();
  }));
  ASSERT_EQ(report.size(), 165U);
  EXPECT_EQ(report[0], '5');
  EXPECT_EQ(static_cast<std::uint8_t>(report[1]), 0xA1);
  EXPECT_EQ(report.substr(2, 160), currentDump());
  EXPECT_EQ(report.substr(162), std::string("\0\0\0", 3));

  // The watcher stops reading while a flood of reports goes out: the caller
  // goes on, and reports beyond the backlog are dropped whole.
  const std::uint64_t droppedBefore = DroppedKeyReports();
  constexpr std::size_t kReports = 20000;
  // Code 43 gives 165 bytes and 81 gives 164, about 3.3 MB in all while nobody reads.
  for (std::size_t i = 0; i < kReports; ++i) SendKeyReport(i % 2 == 0 ? 43 : 81);
  const std::uint64_t dropped = DroppedKeyReports() - droppedBefore;
  EXPECT_GT(dropped, 0U);

  std::string stream;
  std::size_t flood = 0;
  // Recounts from the start each time, as the last report may still be incomplete. With 400 bytes
  // starting at an '8' report, whole reports end at 165 and 329; the third would need 494, so the
  // count is 2.
  const auto countFlood = [&] {
    flood = 0;
    std::size_t at = 0;
    while (at < stream.size()) {
      const char letter = stream[at];
      if (letter == '5' || letter == '8') ++at;  // code 81 has no letter
      if (at >= stream.size()) break;
      EXPECT_EQ(static_cast<std::uint8_t>(stream[at]), 0xA1) << "torn report at byte " << at;
      if (static_cast<std::uint8_t>(stream[at]) != 0xA1) return;
      // Reports starting with '5' are left over from the connection loop and are skipped, not
      // counted.
      if (at + 164 <= stream.size() && letter != '5') ++flood;
      at += 164;
    }
  };
  ASSERT_TRUE(Eventually([&] {
    stream += watcher.receive(1 << 20, std::chrono::milliseconds(100));
    countFlood();
    // Each flood report is either received whole or counted as dropped; a lost or doubled one
    // keeps the sum off 20000 until the time runs out.
    return flood + dropped == kReports;
  }, std::chrono::seconds(30)));
}

}  // namespace
