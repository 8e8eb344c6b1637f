// The key worker: keys injected on the window thread reach the game in
// order, a burst costs one refresh, and a detached target stops refreshes
// without leaving a worker stuck.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "application.h"
#include "engine_test_support.h"
#include "key_progress.h"
#include "keyboard_state.h"

namespace {

constexpr int kDigitCodes[10] = {72, 62, 63, 64, 52, 53, 54, 42, 43, 44};
constexpr int kBackspace = 35;

std::uint32_t entry() {
  std::lock_guard<std::mutex> lock(ApplicationLock());
  return TheApplication.userentry;
}

class KeyWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshGame();
    AttachRefreshTarget(&m_target);
    StartKeyWorker();
  }
  void TearDown() override { DetachRefreshTarget(); }

  // Injects a key and waits until the worker sits in the refresh request
  // that follows it, so the next keys queue up behind a busy worker.
  void holdWorker() {
    InjectKey(kDigitCodes[0]);
    ASSERT_TRUE(m_target.waitForJob());
  }

  // Lets the held refresh finish and handles the batch that follows it.
  std::uint32_t releaseAndTakeNextBatch() {
    m_target.runJob();
    EXPECT_TRUE(m_target.waitForJob());
    m_target.runJob();
    return m_target.repaints().back();
  }

  HeldTarget m_target;
};

TEST_F(KeyWorkerTest, BurstIsHandledInOrderBeforeOneRefresh) {
  holdWorker();
  for (const int digit : {4, 7, 1, 1}) InjectKey(kDigitCodes[digit]);
  const std::uint32_t shown = releaseAndTakeNextBatch();
  // The first repaint after the burst already sees all four keys, in order.
  EXPECT_EQ(shown, 4711U);
  EXPECT_EQ(m_target.repaints().size(), 2U);
}

TEST_F(KeyWorkerTest, SixteenthKeyWhileFifteenWaitIsLost) {
  holdWorker();
  for (int digit = 1; digit <= 9; ++digit) InjectKey(kDigitCodes[digit]);
  for (int i = 0; i < 5; ++i) InjectKey(kBackspace);
  InjectKey(kDigitCodes[5]);  // the fifteenth: 1234 -> 12345
  InjectKey(kDigitCodes[6]);  // the sixteenth finds the ring full
  EXPECT_EQ(releaseAndTakeNextBatch(), 12345U);
}

TEST_F(KeyWorkerTest, OnKeyCombinationsAreQueuedWithoutKeysDownBits) {
  holdWorker();
  std::uint64_t digitBits = KeyCodeMask(kDigitCodes[0]);
  for (int code = 81; code <= 85; ++code) InjectKey(code);
  EXPECT_EQ(System.KeysDown, digitBits);
  for (int digit = 1; digit <= 9; ++digit) {
    InjectKey(kDigitCodes[digit]);
    digitBits |= KeyCodeMask(kDigitCodes[digit]);
  }
  InjectKey(kBackspace);      // fifteen queued: the five ON codes took slots
  InjectKey(kDigitCodes[9]);  // so this one is lost
  EXPECT_EQ(System.KeysDown, digitBits | KeyCodeMask(kBackspace));
  EXPECT_EQ(releaseAndTakeNextBatch(), 12345678U);
}

TEST_F(KeyWorkerTest, ReleaseClearsOnlyThatKey) {
  struct Case {
    int press;
    int release;
    std::uint64_t left;
  };
  const Case cases[] = {
      {43, 43, 0},
      {43, 44, KeyCodeMask(43)},   // a key whose bit is not set changes nothing
      {43, 81, KeyCodeMask(43)},   // codes without a bit change nothing
      {11, 75, KeyCodeMask(11)},
  };
  for (const Case &c : cases) {
    System.KeysDown = 0;
    InjectKey(c.press);
    ReleaseKey(c.release);
    EXPECT_EQ(System.KeysDown, c.left) << c.press << " then release " << c.release;
    ASSERT_TRUE(m_target.waitForJob());
    m_target.runJob();
  }
  System.KeysDown = 0;
}

TEST_F(KeyWorkerTest, RefreshCharacterRepaintsAtOnceAndPressesNothing) {
  HandleCharacter(kRefreshCode);
  EXPECT_EQ(m_target.repaints().size(), 1U);
  EXPECT_TRUE(KeyBuffEmpty());
  EXPECT_EQ(System.KeysDown, 0U);

  HandleCharacter(43);
  EXPECT_EQ(System.KeysDown, KeyCodeMask(43));
  ASSERT_TRUE(m_target.waitForJob());
  m_target.runJob();
  EXPECT_EQ(m_target.repaints().back(), 8U);
  ReleaseKey(43);
}

// A key report after a click: work handed over while the key still waits in
// the ring runs once the worker has handed it to the game, and sees its
// effect; with nothing waiting it runs at once, on the caller's thread.
TEST_F(KeyWorkerTest, WorkAfterQueuedKeysSeesTheirEffect) {
  bool ranAtOnce = false;
  AfterQueuedKeys([&] { ranAtOnce = true; });
  EXPECT_TRUE(ranAtOnce) << "no key was waiting";

  holdWorker();  // the worker waits in the repaint after digit 0
  InjectKey(kDigitCodes[8]);
  std::atomic<bool> ran{false};
  std::atomic<std::uint32_t> seen{0};
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> onCaller{true};
  AfterQueuedKeys([&] {
    seen = entry();
    onCaller = std::this_thread::get_id() == caller;
    ran = true;
  });
  EXPECT_FALSE(ran.load()) << "key 8 has not reached the game yet";
  m_target.runJob();
  ASSERT_TRUE(Eventually([&] { return ran.load(); }));
  EXPECT_EQ(seen.load(), 8U);
  EXPECT_FALSE(onCaller.load());
  ASSERT_TRUE(m_target.waitForJob());
  m_target.runJob();
}

TEST_F(KeyWorkerTest, WorkAfterAKeyTheFullRingDroppedStillRuns) {
  holdWorker();
  for (int i = 0; i < 16; ++i) InjectKey(kBackspace);  // the sixteenth finds the ring full
  std::atomic<bool> ran{false};
  AfterQueuedKeys([&] { ran = true; });
  EXPECT_FALSE(ran.load());
  m_target.runJob();
  ASSERT_TRUE(Eventually([&] { return ran.load(); }));
  ASSERT_TRUE(m_target.waitForJob());
  m_target.runJob();
}

TEST_F(KeyWorkerTest, DetachReleasesAWorkerWaitingForItsRefresh) {
  holdWorker();
  DetachRefreshTarget();
  // The worker is free again: with no target it handles keys without waiting.
  InjectKey(kDigitCodes[7]);
  ASSERT_TRUE(Eventually([] { return entry() == 7; }));
  // The job of the abandoned request finds no target and repaints nothing.
  m_target.runJob();
  EXPECT_TRUE(m_target.repaints().empty());

  AttachRefreshTarget(&m_target);
  InjectKey(kDigitCodes[3]);
  ASSERT_TRUE(m_target.waitForJob());
  m_target.runJob();
  EXPECT_EQ(m_target.repaints().back(), 73U);
}

// A target that throws its jobs away unrun, as a closing window may.
class DroppingTarget : public RefreshTarget {
 public:
  void post(std::function<void()> job) override {
    ++m_dropped;
    job = nullptr;
  }
  bool onOwnThread() const override { return false; }
  void repaint() override { ++m_repaints; }
  std::atomic<int> m_dropped{0};
  std::atomic<int> m_repaints{0};
};

TEST(RefreshRequest, DroppedJobReleasesTheRequest) {
  DroppingTarget target;
  AttachRefreshTarget(&target);
  RequestRefresh();  // returns: the dropped job counts as done
  DetachRefreshTarget();
  EXPECT_EQ(target.m_dropped.load(), 1);
  EXPECT_EQ(target.m_repaints.load(), 0);
}

// Attaching and detaching on the target's thread while the worker refreshes
// after every key: no deadlock, no refresh lost for an attached target.
TEST(RefreshRequest, DetachRacingWorkersNeverDeadlocks) {
  FreshGame();
  StartKeyWorker();
  {
    LoopThread loop;
    for (int round = 0; round < 300; ++round) {
      InjectKey(kDigitCodes[round % 2 == 0 ? 1 : 0]);
      if (round % 3 == 0) loop.reattach();
      if (round % 3 == 1) InjectKey(71);
    }
    // Keys the full ring dropped on the way do not matter; this one must land.
    ASSERT_TRUE(Eventually([] { return KeyBuffEmpty(); }));
    InjectKey(71);
    ASSERT_TRUE(Eventually([] { return entry() == 0 && KeyBuffEmpty(); }));
    const int before = loop.repaintCount();
    InjectKey(kDigitCodes[5]);
    EXPECT_TRUE(Eventually([&] { return entry() == 5 && loop.repaintCount() > before; }));
  }
  // The loop is gone; a refresh now must not touch it.
  RequestRefresh();
}

}  // namespace
