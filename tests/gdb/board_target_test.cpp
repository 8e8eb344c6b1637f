// The emulated board as the server's target, on the board preset's image:
// breakpoints, watchpoints, steps in both states and through interrupts,
// faults, memory and time as a debugger meets them.
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "board_target.h"

namespace {

using gdb::RunMode;
using gdb::StopCause;
using gdb::StopEvent;
using gdb::WatchKind;

constexpr std::uint32_t kTryCounter = 0x00300010;  // TheApplication.tryCounter in backup RAM
constexpr std::uint32_t kThumb = 1U << 5;
constexpr std::uint32_t kModeMask = 0x1F, kModeIrq = 0x12;
constexpr int kDigitSeven = 42, kCompare = 31;

// A stop request after this many polls: a run that should stop by itself
// but does not ends instead of hanging the test.
gdb::StopRequested givingUpAfter(int polls) {
  auto left = std::make_shared<int>(polls);
  return [left] { return --*left < 0; };
}

class BoardTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const board::FirmwareImage *image = board_test::RealImage();
    ASSERT_NE(image, nullptr);
    m_image = image;
    m_board = std::make_unique<board::Board>(*image, board::BoardConfig{});
    m_board->powerUp();
    m_target = std::make_unique<gdb::BoardTarget>(*m_board, board::KeyTiming{});
  }
  std::uint32_t symbol(const char *name) {
    const auto address = m_image->symbol(name);
    EXPECT_TRUE(address.has_value()) << name;
    return address.value_or(0);
  }
  // Boots to the first sleep: the breakpoint at Sleep, taken out again.
  void bootToSleep() {
    const std::uint32_t sleep = symbol("_Z5Sleepv");
    ASSERT_TRUE(m_target->insertBreakpoint(sleep));
    const StopEvent stop = m_target->run(RunMode::Continue, givingUpAfter(1000));
    ASSERT_EQ(stop.cause, StopCause::Breakpoint) << stop.report;
    ASSERT_EQ(pc(), sleep);
    m_target->removeBreakpoint(sleep);
  }
  std::uint32_t pc() { return m_target->readRegister(15); }
  std::uint32_t cpsr() { return m_target->readRegister(gdb::kCpsrIndex); }
  std::uint32_t word(std::uint32_t address) {
    const auto bytes = m_target->readMemory(address, 4);
    EXPECT_EQ(bytes.size(), 4U) << std::hex << address;
    if (bytes.size() != 4) return 0;
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  }

  const board::FirmwareImage *m_image = nullptr;
  std::unique_ptr<board::Board> m_board;
  std::unique_ptr<gdb::BoardTarget> m_target;
};

TEST_F(BoardTargetTest, AWriteWatchpointStopsBeforeTheStoreAndTheStepCompletesIt) {
  bootToSleep();
  const std::uint32_t before = word(kTryCounter);
  ASSERT_TRUE(m_target->insertWatchpoint(WatchKind::Write, kTryCounter, 4));
  ASSERT_TRUE(m_target->tapKey(kDigitSeven));
  ASSERT_TRUE(m_target->tapKey(kCompare));
  const StopEvent stop = m_target->run(RunMode::Continue, givingUpAfter(1000));
  ASSERT_EQ(stop.cause, StopCause::Watchpoint) << stop.report;
  EXPECT_EQ(stop.watchKind, WatchKind::Write);
  EXPECT_EQ(stop.watchAddress, kTryCounter);
  EXPECT_EQ(word(kTryCounter), before) << "the store should not have landed yet";
  m_target->removeWatchpoint(WatchKind::Write, kTryCounter, 4);
  EXPECT_EQ(m_target->run(RunMode::Step, givingUpAfter(1000)).cause, StopCause::Step);
  EXPECT_EQ(word(kTryCounter), before + 1);
}

}  // namespace
namespace {
TEST_F(BoardTargetTest, DebugProbe) {
  bootToSleep();
  ASSERT_TRUE(m_target->tapKey(kDigitSeven));
  ASSERT_TRUE(m_target->tapKey(kCompare));
  for (int i = 0; i < 5; ++i) {
    const StopEvent stop = m_target->run(RunMode::Continue, givingUpAfter(100));
    std::cerr << "stop " << static_cast<int>(stop.cause) << " pc " << std::hex << pc() << " t " << std::dec << m_board->now() << " mode " << board::boardModeName(m_board->mode()) << " " << DecodeTextLine(m_target->displayMemory()) << " " << DecodeNumberLine(m_target->displayMemory()) << "\n";
  }
}
TEST_F(BoardTargetTest, DebugProbe2) {
  board_test::BoardDriver d(*m_image);
  std::cerr << d.text() << " " << d.number() << "\n";
  d.key(42);
  std::cerr << d.text() << " " << d.number() << "\n";
  d.key(31);
  std::cerr << d.text() << " " << d.number() << "\n";
}
}
