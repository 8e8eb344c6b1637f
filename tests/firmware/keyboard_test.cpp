// The keyboard driver: matrix presses and the ON key become queued codes and
// keys-down bits through the driver's interrupts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at91sam7l128.h"
#include "board_harness.h"
#include "chip_access.h"
#include "keyboard.h"
#include "keyboard_state.h"
#include "main.h"

namespace {

std::vector<int> MatrixKeys() {
  std::vector<int> keys;
  for (int row = 1; row <= 7; ++row) {
    for (int column = 1; column <= (row <= 2 ? 6 : 5); ++column) {
      if (10 * row + column != 71) keys.push_back(10 * row + column);
    }
  }
  return keys;
}

std::vector<int> Drain() {
  std::vector<int> codes;
  while (!KeyBuffEmpty()) codes.push_back(KeyBuffGetKey());
  return codes;
}

std::uint64_t KeysDown() { return System.KeysDown; }

// Long enough for the driver's debouncing to count a press or a release:
// 50 ms.
constexpr std::uint64_t kSettled = 32768 / 20;

// Lets model time pass with the processor running, so that line changes and
// timer ticks raise their interrupts and get served, a tick at a time.
void LetTimePass(Board &board, std::uint64_t ticks) {
  for (std::uint64_t t = 0; t < ticks; t += 8) {
    board.chip.advanceSlowClock(8);
    (void)ReadChip(at91::kPmcSr);
  }
}

class KeyboardDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    BaseCpuSpeed = kBaseCpuHz;
    RealCpuSpeed = kBaseCpuHz;
    CpuSpeed = kBaseCpuHz;
  }
  // Starts the driver, then runs body with interrupts served.
  void WithDriver(const std::function<void()> &body) {
    const RunResult result = board.run(
        [&] {
          Keyboard_Init();
          Keyboard_Start();
          body();
        },
        true);
    ASSERT_EQ(result.stalled, "returned");
  }
  Board board;
};

class EveryMatrixKey : public KeyboardDriver, public ::testing::WithParamInterface<int> {};

TEST_P(EveryMatrixKey, PressQueuesItsCodeOnceAndReleaseClearsItsBit) {
  const int code = GetParam();
  std::vector<int> pressed, released;
  std::uint64_t downWhilePressed = 0, downAfter = 1;
  WithDriver([&] {
    board.setKey(code, true);
    LetTimePass(board, kSettled);
    downWhilePressed = KeysDown();
    LetTimePass(board, kSettled);
    pressed = Drain();
    board.setKey(code, false);
    LetTimePass(board, kSettled);
    downAfter = KeysDown();
    released = Drain();
  });
  EXPECT_EQ(pressed, std::vector<int>{code});
  EXPECT_EQ(downWhilePressed, KeyCodeMask(code));
  EXPECT_EQ(downAfter, 0u);
  EXPECT_TRUE(released.empty());
}

INSTANTIATE_TEST_SUITE_P(Matrix, EveryMatrixKey, ::testing::ValuesIn(MatrixKeys()),
                         [](const ::testing::TestParamInfo<int> &param) {
                           return "Key" + std::to_string(param.param);
                         });

TEST_F(KeyboardDriver, TwoKeysHeldTogetherAreBothReported) {
  std::vector<int> codes;
  std::uint64_t both = 0, one = 0;
  WithDriver([&] {
    board.setKey(23, true);
    LetTimePass(board, kSettled);
    board.setKey(54, true);
    LetTimePass(board, kSettled);
    both = KeysDown();
    board.setKey(23, false);
    LetTimePass(board, kSettled);
    one = KeysDown();
    codes = Drain();
    board.setKey(54, false);
    LetTimePass(board, kSettled);
  });
  EXPECT_EQ(codes, (std::vector<int>{23, 54}));
  EXPECT_EQ(both, KeyCodeMask(23) | KeyCodeMask(54));
  EXPECT_EQ(one, KeyCodeMask(54));
}

TEST_F(KeyboardDriver, OnKeyIsPolledAsKey71) {
  std::vector<int> codes;
  std::uint64_t held = 0, after = 1;
  WithDriver([&] {
    board.chip.setWakeupPin(false);
    LetTimePass(board, 32768 / 10);
    held = KeysDown();
    board.chip.setWakeupPin(true);
    LetTimePass(board, 32768 / 10);
    after = KeysDown();
    codes = Drain();
  });
  EXPECT_EQ(codes, std::vector<int>{71});
  EXPECT_EQ(held, KeyCodeMask(71));
  EXPECT_EQ(after, 0u);
}

// The key that woke the board from the sleep is held when the driver
// starts: it is queued. The ON key held at start after the off state (LCD
// off) only switched the board on.
struct HeldAtStart {
  int key;
  bool displayOn;
  std::vector<int> queued;
};

class KeyHeldAtStart : public KeyboardDriver, public ::testing::WithParamInterface<HeldAtStart> {};

TEST_P(KeyHeldAtStart, IsMarkedDownAndQueuedOnlyWhenItWasAKeyPress) {
  const HeldAtStart &c = GetParam();
  if (c.key == 71) {
    board.chip.setWakeupPin(false);
  } else {
    board.setKey(c.key, true);
  }
  if (c.displayOn) {
    board.run([] {
      WriteChip(at91::kSupcMr, at91::kSupcKey | at91::kSupcMrLcdInternal);
    });
  }
  std::vector<int> codes;
  std::uint64_t down = 0;
  WithDriver([&] {
    down = KeysDown();
    codes = Drain();
  });
  EXPECT_EQ(codes, c.queued);
  EXPECT_EQ(down, KeyCodeMask(c.key));
}

INSTANTIATE_TEST_SUITE_P(Wakes, KeyHeldAtStart,
                         ::testing::Values(HeldAtStart{42, true, {42}},
                                           HeldAtStart{42, false, {42}},
                                           HeldAtStart{71, true, {71}},
                                           HeldAtStart{71, false, {}}),
                         [](const auto &test) {
                           return "key" + std::to_string(test.param.key) +
                                  (test.param.displayOn ? "_display_on" : "_display_dark");
                         });

}  // namespace
