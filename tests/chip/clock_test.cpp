// Clocks: PLL lock time, master clock ready after a switch, the produced
// frequency, and the processor idle state.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "chip_registers.h"

using namespace chiptest;

namespace {

// Bits of the PMC's SR.
constexpr uint32_t kLocked = 1u << 1, kMasterReady = 1u << 3;

struct LockCase {
  uint32_t pllCount;
};

class PllLock : public ::testing::TestWithParam<LockCase> {};

TEST_P(PllLock, LockIsSetExactlyAfterPllCountSlowTicks) {
  chip::Chip c;
  uint32_t count = GetParam().pllCount;
  // PLLR holds the multiplier from bit 16, the lock count from bit 8 and the divider in the low
  // byte.
  write32(c, kPmcPllr, (914u << 16) | (count << 8) | 1u);
  EXPECT_EQ(read32(c, kPmcSr) & kLocked, 0u) << "no lock without time";
  // One tick short of the count. For a count of 1 this advances by nothing, and the lock must
  // still be absent.
  c.advanceSlowClock(count - 1);
  EXPECT_EQ(read32(c, kPmcSr) & kLocked, 0u);
  c.advanceSlowClock(1);
  EXPECT_EQ(read32(c, kPmcSr) & kLocked, kLocked);
}

// 63 is the largest value the six-bit count field holds.
INSTANTIATE_TEST_SUITE_P(Counts, PllLock, ::testing::Values(LockCase{1}, LockCase{2}, LockCase{16}, LockCase{63}),
                         [](const auto &test) { return "count_" + std::to_string(test.param.pllCount); });

TEST(Clock, PllWithoutMultiplierNeverLocks) {
  chip::Chip c;
  // Multiplier 0 keeps the PLL off. The count is 63, the low six bits of 0xBF, so 1000 ticks would
  // be ample for a lock.
  write32(c, kPmcPllr, 0x0000BF01);
  c.advanceSlowClock(1000);
  EXPECT_EQ(read32(c, kPmcSr) & kLocked, 0u);
}

TEST(Clock, RewritingThePllClearsTheLock) {
  chip::Chip c;
  write32(c, kPmcPllr, 0x0392BF01);
  c.advanceSlowClock(63);
  ASSERT_EQ(read32(c, kPmcSr) & kLocked, kLocked);
  // Only the multiplier differs, 926 instead of 914, yet the lock is lost at once and must be
  // waited for again.
  write32(c, kPmcPllr, 0x039EBF01);
  EXPECT_EQ(read32(c, kPmcSr) & kLocked, 0u);
}

TEST(Clock, MasterClockReadyDropsOnEveryWriteAndReturnsWithTime) {
  chip::Chip c;
  EXPECT_EQ(read32(c, kPmcSr) & kMasterReady, kMasterReady) << "ready after reset";
  // Writes back the value already there: the write itself drops the ready flag, not a change of
  // rate.
  write32(c, kPmcMckr, read32(c, kPmcMckr));
  EXPECT_EQ(read32(c, kPmcSr) & kMasterReady, 0u);
  c.advanceSlowClock(2);
  EXPECT_EQ(read32(c, kPmcSr) & kMasterReady, kMasterReady);
}

TEST(Clock, SwitchToAnUnlockedPllWaitsForTheLock) {
  chip::Chip c;
  write32(c, kPmcPllr, 0x0392BF01);
  // Selects the PLL, undivided, while it has not locked yet.
  write32(c, kPmcMckr, 2);
  // Ten ticks are more than the two that suffice for a source already running, so the flag still
  // missing shows the wait for the lock; the 53 ticks further on complete the 63.
  c.advanceSlowClock(10);
  EXPECT_EQ(read32(c, kPmcSr) & kMasterReady, 0u);
  c.advanceSlowClock(53);
  EXPECT_EQ(read32(c, kPmcSr) & (kMasterReady | kLocked), kMasterReady | kLocked);
}

struct FrequencyCase {
  const char *name;
  uint32_t pllr;
  uint32_t mckr;
  // Rounded down: 1900000 / 64 is 29687.5 and counts as 29687.
  uint32_t hz;
};

class MasterFrequency : public ::testing::TestWithParam<FrequencyCase> {};

// No time passes between the writes and the check, so the reported rate follows the registers at
// once, without waiting for the PLL to lock.
TEST_P(MasterFrequency, FollowsSourceAndPrescaler) {
  chip::Chip c;
  write32(c, kPmcPllr, GetParam().pllr);
  write32(c, kPmcMckr, GetParam().mckr);
  EXPECT_EQ(c.masterClockHz(), GetParam().hz);
}

// The low two bits of MCKR choose the source (0 slow, 1 main, 2 PLL) and the bits from 2 up give
// the prescaler as a power of two: 0x19 is main with 6, hence divided by 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, MasterFrequency,
    ::testing::Values(FrequencyCase{"main", 0xBF01, 0x01, 1900000}, FrequencyCase{"main_div2", 0xBF01, 0x05, 950000},
                      FrequencyCase{"main_div64", 0xBF01, 0x19, 29687}, FrequencyCase{"slow", 0xBF01, 0x00, 32768},
                      FrequencyCase{"slow_div2", 0xBF01, 0x04, 16384},
                      FrequencyCase{"slow_div64", 0xBF01, 0x18, 512},
                      // output = 32768 x (MUL + 1) / DIV
                      FrequencyCase{"pll_914", 0x0392BF01, 0x02, 29982720},
                      FrequencyCase{"pll_914_div2", 0x0392BF01, 0x06, 14991360},
                      FrequencyCase{"pll_div2", 0x0392BF02, 0x02, 14991360},
                      FrequencyCase{"pll_off", 0x0000BF01, 0x02, 0}),
    [](const auto &testCase) { return testCase.param.name; });

TEST(Clock, MasterCyclesMoveTheSlowClockAtTheCurrentRate) {
  chip::Chip c;
  // One second of the 1.9 MHz main clock, hence 32768 slow ticks.
  c.advanceMasterClock(1900000);
  EXPECT_EQ(c.slowClockTicks(), 32768u);
  write32(c, kPmcMckr, 0x00);  // slow clock
  uint64_t before = c.slowClockTicks();
  // With the slow clock as master, one cycle is one tick.
  c.advanceMasterClock(100);
  EXPECT_EQ(c.slowClockTicks() - before, 100u);
}

// The rate a bus master reads and the rate time runs at, both against the
// PMC's own formula, through everything that changes the rate: a switch to
// the PLL, a processor reset, the core going off and on, and a snapshot of
// another rate restored over it.
TEST(Clock, TheMasterClockFollowsResetsPowerAndSnapshots) {
  constexpr uint32_t kMul = 914, kDiv = 1;
  constexpr uint32_t kPllHz = 32768u * (kMul + 1) / kDiv;
  struct Check {
    const char *after;
    uint32_t hz;
  };
  // Checks the reported rate and then the rate at which time really runs. Each call with a running
  // clock moves the chip on by a second, so the calls are also steps in the chip's history.
  auto expectRate = [](chip::Chip &c, const Check &check) {
    EXPECT_EQ(c.masterClockHz(), check.hz) << check.after;
    const uint64_t before = c.slowClockTicks();
    c.advanceMasterClock(check.hz);  // one second of master cycles (none while the core is off)
    EXPECT_EQ(c.slowClockTicks() - before, check.hz == 0 ? 0u : 32768u) << check.after;
  };
  chip::Chip c;
  expectRate(c, {"power-up", chip::kMainClockHz});
  write32(c, kPmcPllr, (kMul << 16) | (63u << 8) | kDiv);
  write32(c, kPmcMckr, 2);
  expectRate(c, {"the switch to the PLL", kPllHz});
  write32(c, kPmcMckr, 2 | (1u << 2));
  expectRate(c, {"the PLL over 2", kPllHz / 2});
  // Back to the undivided PLL, so that the snapshot holds a rate unlike the main clock the chip
  // returns to after the reset and the power-on.
  write32(c, kPmcMckr, 2);
  std::vector<uint8_t> atPll;
  chip::StateWriter out(atPll);
  c.saveState(out);

  // Key in the top byte and bit 0: a processor reset, which puts the PMC's registers back and with
  // them the main clock.
  write32(c, kRstcCr, 0xA5000001);
  expectRate(c, {"a processor reset", chip::kMainClockHz});
  write32(c, kSupcCr, kBackupModeCommand);
  ASSERT_TRUE(c.coreOff());
  expectRate(c, {"the core off", 0});
  c.powerOn(chip::ResetType::PowerUp);
  expectRate(c, {"the core on again", chip::kMainClockHz});

  chip::StateReader in(atPll.data(), atPll.size());
  // The chip runs from the main clock here, so a rate kept from before the restore would show up
  // in the next check.
  ASSERT_TRUE(c.restoreState(in));
  expectRate(c, {"a snapshot at the PLL's rate", kPllHz});
  write32(c, kSupcCr, kBackupModeCommand);
  // A chip that never ran from the PLL: its rate can come only from the snapshot.
  chip::Chip fresh;
  chip::StateReader again(atPll.data(), atPll.size());
  ASSERT_TRUE(fresh.restoreState(again));
  expectRate(fresh, {"the snapshot in a new chip", kPllHz});
}

// A core that polls SR while the PLL locks with its interrupt enabled: the
// interrupt line rises at the tick LOCK appears, PLLCOUNT slow ticks after
// the write, however often SR was read and whether or not the wait was
// restored from a snapshot taken half way.
TEST(Clock, PollingTheStatusLeavesTheLockAndItsInterruptOnTime) {
  constexpr uint32_t kCount = 63;
  constexpr uint64_t kCyclesPerPoll = 7;  // a three-instruction polling turn
  // Routes the lock interrupt through source 1 and returns the slow tick at which the lock is due.
  // PLLR is written last, so the interrupt is enabled before the count begins.
  auto start = [](chip::Chip &c) {
    write32(c, kAicSmr + 4 * 1, 1);
    write32(c, kAicIecr, 1u << 1);
    write32(c, 0xFFFFFC60, kLocked);  // PMC IER: LOCK
    write32(c, kPmcPllr, (914u << 16) | (kCount << 8) | 1u);
    return c.slowClockTicks() + kCount;
  };
  // Returns the slow ticks at which LOCK and the interrupt line were first seen. A turn takes 7
  // cycles and a slow tick about 58, so no tick is skipped. If either never comes, the loop limit
  // ends the wait and its 0 fails the comparison.
  auto pollUntilLocked = [](chip::Chip &c) {
    uint64_t lockedAt = 0, irqAt = 0;
    for (int polls = 0; polls < 1000000 && (lockedAt == 0 || irqAt == 0); ++polls) {
      // Looked at before SR is read, so in each turn the line is seen as time left it, not as the
      // read might.
      if (irqAt == 0 && c.irqLine()) irqAt = c.slowClockTicks();
      if (lockedAt == 0 && (read32(c, kPmcSr) & kLocked)) lockedAt = c.slowClockTicks();
      c.advanceMasterClock(kCyclesPerPoll);
    }
    return std::pair{lockedAt, irqAt};
  };
  chip::Chip c;
  const uint64_t due = start(c);
  // 300 turns of 7 cycles are 2100 cycles at 1.9 MHz, about 36 of the 63 ticks.
  for (int i = 0; i < 300; ++i) {  // about half the wait
    ASSERT_EQ(read32(c, kPmcSr) & kLocked, 0u);
    c.advanceMasterClock(kCyclesPerPoll);
  }
  ASSERT_LT(c.slowClockTicks(), due);
  std::vector<uint8_t> halfWay;
  chip::StateWriter out(halfWay);
  c.saveState(out);
  EXPECT_EQ(pollUntilLocked(c), std::pair(due, due));

  chip::Chip restored;
  chip::StateReader in(halfWay.data(), halfWay.size());
  ASSERT_TRUE(restored.restoreState(in));
  // The same absolute tick is expected because the slow clock count is restored along with the
  // wait.
  EXPECT_EQ(pollUntilLocked(restored), std::pair(due, due)) << "restored half way";
}

TEST(Clock, CyclesPerAccessLetAPollingLoopSeeTheLock) {
  chip::Chip c;
  // Each register access now takes 8 master cycles, so the loop below passes time by reading
  // alone. At about 58 cycles a tick, 63 ticks need some 460 reads, far below the limit.
  c.setCyclesPerAccess(8);
  write32(c, kPmcPllr, 0x0392BF01);
  int polls = 0;
  while (!(read32(c, kPmcSr) & kLocked)) ASSERT_LT(++polls, 100000);
  EXPECT_GE(c.slowClockTicks(), 63u);
}

TEST(Clock, ProcessorIdleUntilAnInterrupt) {
  chip::Chip c;
  EventLog log;
  c.setListener(&log);
  // Clearing bit 0 of the system clocks stops the processor until an interrupt line rises.
  write32(c, kPmcScdr, 1);
  EXPECT_TRUE(c.processorIdle());
  EXPECT_EQ(read32(c, kPmcScsr) & 1u, 0u);
  c.advanceSlowClock(100);
  EXPECT_TRUE(c.processorIdle()) << "time alone does not wake it";
  write32(c, kAicSmr + 4 * 12, 1u << 5);
  write32(c, kAicIecr, 1u << 12);
  write32(c, kAicIscr, 1u << 12);
  EXPECT_FALSE(c.processorIdle());
  EXPECT_EQ(read32(c, kPmcScsr) & 1u, 1u);
  // Waking has no event of its own; the interrupt line's change is the last thing reported.
  EXPECT_EQ(log.events, (std::vector<std::string>{"idle", "irq 1 fiq 0"}));
}

TEST(Clock, IdleWithAnInterruptAlreadyWaitingDoesNotStop) {
  chip::Chip c;
  write32(c, kAicSmr + 4 * 12, 1u << 5);
  write32(c, kAicIecr, 1u << 12);
  write32(c, kAicIscr, 1u << 12);
  EventLog log;
  // Attached after the interrupt was raised, so the log would hold only what the stop request
  // causes. It stays empty: not even a short idle is reported.
  c.setListener(&log);
  write32(c, kPmcScdr, 1);
  EXPECT_FALSE(c.processorIdle());
  EXPECT_TRUE(log.events.empty());
}

TEST(Clock, FlashModeKeepsWaitStates) {
  chip::Chip c;
  write32(c, kMcFmr, 0x00000100);
  // Bits 8 to 11 hold the wait states; the mask leaves the other bits of the register out of the
  // check.
  EXPECT_EQ(read32(c, kMcFmr) & 0xF00, 0x100u);
}

}  // namespace
