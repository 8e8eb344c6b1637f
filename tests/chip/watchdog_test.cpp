// Watchdog: counter, restart with key, reset on underflow, writable-once mode.
#include <gtest/gtest.h>

#include "chip_registers.h"

using namespace chiptest;

namespace {

// The tests set the watchdog mode, advance the slow clock by whole counts and look for "reset 2"
// in the event log or for the matching reset type. One count lasts 128 slow ticks. The mode can be
// written once after a reset, so each test sets it first and starts with a new chip.
constexpr uint64_t kTicksPerCount = 128;

struct UnderflowCase {
  const char *name;
  uint32_t mode;        // 0: leave the reset value
  uint64_t resetAfter;  // slow ticks; 0 = never within the test span
};

class WatchdogUnderflow : public ::testing::TestWithParam<UnderflowCase> {};

TEST_P(WatchdogUnderflow, ResetsTheChipWhenTheCountRunsOut) {
  chip::Chip c;
  EventLog log;
  c.setListener(&log);
  if (GetParam().mode) write32(c, kWdtMr, GetParam().mode);
  // Cases that never reset are watched for 0x1000 counts, one more than the largest value the
  // 12-bit counter can start from.
  uint64_t span = GetParam().resetAfter ? GetParam().resetAfter : 0x1000 * kTicksPerCount;
  // Stopping one tick early and then adding it pins the reset to the exact tick.
  c.advanceSlowClock(span - 1);
  EXPECT_TRUE(log.events.empty());
  c.advanceSlowClock(1);
  if (GetParam().resetAfter) {
    EXPECT_EQ(log.events, (std::vector<std::string>{"reset 2"}));
    EXPECT_EQ(read32(c, kRstcSr) >> 8 & 7, 2u);
    EXPECT_EQ(read32(c, kWdtMr), 0x3FFF2FFFu) << "the reset restores the mode";
  } else {
    EXPECT_TRUE(log.events.empty());
  }
}

// The low 12 bits are the start count: 0x1FFF21FF gives 0x1FF, so the reset comes after 511 x 128
// = 65408 ticks. Bit 13 enables the reset and is missing from the last case; bit 15 turns the
// watchdog off.
INSTANTIATE_TEST_SUITE_P(
    Modes, WatchdogUnderflow,
    ::testing::Values(UnderflowCase{"after_reset_16s", 0, 0xFFF * kTicksPerCount},
                      UnderflowCase{"firmware_mode", 0x1FFF21FF, 0x1FF * kTicksPerCount},
                      UnderflowCase{"short", 0x0FFF2010, 0x10 * kTicksPerCount},
                      UnderflowCase{"disabled", 0x00008000, 0},
                      UnderflowCase{"no_reset_enable", 0x0FFF01FF, 0}),
    [](const auto &testCase) { return testCase.param.name; });

TEST(Watchdog, RestartWithTheKeyReloadsTheCounter) {
  chip::Chip c;
  EventLog log;
  c.setListener(&log);
  write32(c, kWdtMr, 0x1FFF21FF);
  // Ten rounds of 0x100 counts are 2560 in all, five times the start value of 511, so only the
  // restarts can keep the log empty.
  for (int i = 0; i < 10; ++i) {
    c.advanceSlowClock(0x100 * kTicksPerCount);
    write32(c, kWdtCr, 0xA5000001);
  }
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(c.watchdogCounter(), 0x1FFu);
  c.advanceSlowClock(0x100 * kTicksPerCount);
  write32(c, kWdtCr, 0x5A000001);  // wrong key
  // 0x100 counts had already passed, and the refused restart did not reload them. Another 0x100
  // makes 0x200, past the 0x1FF available.
  c.advanceSlowClock(0x100 * kTicksPerCount);
  EXPECT_EQ(log.events, (std::vector<std::string>{"reset 2"}));
}

TEST(Watchdog, ModeIsWritableOnceAfterAReset) {
  chip::Chip c;
  write32(c, kWdtMr, 0x1FFF21FF);
  write32(c, kWdtMr, 0x00008000);
  EXPECT_EQ(read32(c, kWdtMr), 0x1FFF21FFu);
  c.powerOn(chip::ResetType::Software);
  write32(c, kWdtMr, 0x00008000);
  EXPECT_EQ(read32(c, kWdtMr), 0x00008000u);
}

TEST(Watchdog, RestartAboveTheDeltaIsAnError) {
  chip::Chip c;
  EventLog log;
  c.setListener(&log);
  write32(c, kWdtMr, 0x00802100);  // counter 0x100, delta 0x080
  // The counter still stands at 0x100, above the delta of 0x080, so the restart itself causes the
  // reset with no time passing. The mode 0x1FFF21FF used above has a delta of 0xFFF, which allows
  // a restart at any count.
  write32(c, kWdtCr, 0xA5000001);
  EXPECT_EQ(log.events, (std::vector<std::string>{"reset 2"}));
}

TEST(Watchdog, IdleHaltStopsTheCountOnlyWhenAsked) {
  for (bool halt : {false, true}) {
    chip::Chip c;
    // Bit 29 asks for the halt. Each pass needs its own chip because the mode can be written only
    // once.
    write32(c, kWdtMr, 0x0FFF2010 | (halt ? 1u << 29 : 0u));
    write32(c, kPmcScdr, 1);
    c.advanceSlowClock(0x20 * kTicksPerCount);
    EXPECT_EQ(c.resetType() == chip::ResetType::Watchdog, !halt) << "halt " << halt;
  }
}

TEST(Watchdog, StopsWhileTheCoreIsOff) {
  chip::Chip c;
  write32(c, kWdtMr, 0x0FFF2010);
  write32(c, kSupcCr, kBackupModeCommand);
  // This is sixteen times the start count of 0x10. A watchdog reset would have switched the core
  // on again.
  c.advanceSlowClock(0x100 * kTicksPerCount);
  EXPECT_TRUE(c.coreOff());
}

}  // namespace
