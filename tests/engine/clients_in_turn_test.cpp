// The test bench serving its pipes' clients one after another, as the
// headless program and the window with --test-bench do: parallel clients
// all served and none dropped, the next one taken as soon as the last has
// gone, and the output pipe offered again when its watcher leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "application.h"
#include "engine_test_support.h"
#include "pipe.h"
#include "pipe_client.h"

namespace {

class InTurnEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_dir = std::make_unique<TempDir>();
    std::string error;
    ASSERT_TRUE(SetPipeDirectory(m_dir->pipeDirectory(), &error)) << error;
    FreshGame();
    m_loop = std::make_unique<LoopThread>();
    ASSERT_TRUE(StartTestBench(ClientTurns::OneAfterAnother));
  }
  void TearDown() override {
    CloseTestBenchInput();
    m_loop.reset();
    m_dir.reset();
  }

 private:
  std::unique_ptr<TempDir> m_dir;
  std::unique_ptr<LoopThread> m_loop;
};

const auto *const environment = ::testing::AddGlobalTestEnvironment(new InTurnEnvironment);

std::string inputPath() { return LocalPipeAddress(TestBenchInputName(1)); }
std::string outputPath() { return LocalPipeAddress(kTestBenchOutputName); }

std::int32_t tries() {
  std::lock_guard<std::mutex> lock(ApplicationLock());
  return TheApplication.tryCounter;
}

// A client as a test system writes one: connect, wait for its turn with a
// text query, send its keys and a query, read the answer, leave. Returns
// what went wrong, or "" when it was served.
std::string playTurn(int compares) {
  std::string error;
  auto pipe = ConnectPipe(inputPath(), std::chrono::seconds(30), &error);
  if (!pipe) return error;
  const std::string turn(1, static_cast<char>(kTextQuery));
  std::string bytes(static_cast<std::size_t>(compares), static_cast<char>(kCompareKey));
  bytes += static_cast<char>(kLcdQuery);
  std::string answer;
  if (!pipe->send(turn.data(), turn.size(), std::chrono::seconds(30), &error) ||
      !pipe->receive(2, std::chrono::seconds(30), &answer, &error) ||
      !pipe->send(bytes.data(), bytes.size(), std::chrono::seconds(30), &error) ||
      !pipe->receive(kLcdAnswerSize, std::chrono::seconds(30), &answer, &error)) {
    return error;
  }
  return static_cast<std::uint8_t>(answer[0]) == kLcdAnswerLength ? "" : "answer without its length byte";
}

class InTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshGame();
    SelectTestBenchInput(1);
  }
};

TEST_F(InTurnTest, ParallelClientsAreAllServedAndNoneDropped) {
  constexpr int kClients = 8;
  constexpr int kRounds = 5;
  constexpr int kCompares = 3;
  std::vector<std::string> failures(kClients * kRounds);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&failures, c] {
      for (int r = 0; r < kRounds; ++r) failures[static_cast<std::size_t>(c * kRounds + r)] = playTurn(kCompares);
    });
  }
  for (std::thread &client : clients) client.join();
  for (const std::string &failure : failures) EXPECT_EQ(failure, "");
  // Every compare key of every client reached the game exactly once.
  EXPECT_EQ(tries(), kClients * kRounds * kCompares);
}

TEST_F(InTurnTest, SequentialClientsAreEachServed) {
  for (int i = 0; i < 200; ++i) ASSERT_EQ(playTurn(1), "") << "client " << i;
  EXPECT_EQ(tries(), 200);
}

TEST_F(InTurnTest, ClientThatLeftWithKeysUnreadStillHasThemHandled) {
  // Keys sent and the connection closed at once, no answer awaited: the
  // bytes are in the pipe and the game gets them.
  for (int i = 0; i < 20; ++i) {
    RawClient client = RawClient::connectTo(inputPath());
    ASSERT_TRUE(client.send(std::string(1, static_cast<char>(kCompareKey))));
  }
  EXPECT_TRUE(Eventually([] { return tries() == 20; }));
  EXPECT_EQ(playTurn(0), "");
  EXPECT_EQ(tries(), 20);
}

std::string keyReport(RawClient &watcher) { return watcher.receive(165, std::chrono::milliseconds(100)); }

TEST(OutputInTurn, WatchersFollowOneAnotherAndALeaverDoesNotKillThePipe) {
  // The first watcher leaves before any report: the pipe must stay usable.
  RawClient leaver = RawClient::connectTo(outputPath());
  ASSERT_TRUE(leaver.connected());
  leaver = RawClient();

  RawClient first = RawClient::connectTo(outputPath());
  ASSERT_TRUE(first.connected());
  // The second watcher is connected at once and queued (a socket behind its
  // listener, a named pipe on an instance of its own).
  RawClient second = RawClient::connectTo(outputPath(), std::chrono::seconds(20));
  ASSERT_TRUE(second.connected()) << "a second watcher waits its turn";
  std::string report;
  ASSERT_TRUE(Eventually([&] {
    SendKeyReport(53);
    report = keyReport(first);
    return !report.empty();
  }));
  ASSERT_EQ(report.size(), 165U);
  EXPECT_EQ(report[0], '5');
  EXPECT_EQ(second.receive(1, std::chrono::milliseconds(100)), "") << "reports go to the first watcher only";

  first = RawClient();
  // The second one gets the reports once the writer finds the first gone.
  ASSERT_TRUE(Eventually([&] {
    SendKeyReport(43);
    report = keyReport(second);
    return !report.empty();
  }));
  ASSERT_EQ(report.size(), 165U);
  EXPECT_EQ(report[0], '8');
}

}  // namespace
