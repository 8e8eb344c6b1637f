// The battery test, the BCD time sum, the wake alarm and the switch-off.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "at91sam7l128.h"
#include "board_harness.h"
#include "chip_access.h"
#include "main.h"
#include "rtc.h"
#include "timers.h"

namespace {

void AtBaseClock() {
  BaseCpuSpeed = kBaseCpuHz;
  RealCpuSpeed = kBaseCpuHz;
  CpuSpeed = kBaseCpuHz;
}

// --- TestVoltage ---------------------------------------------------------

struct VoltageCase {
  int millivolts;
  int min;
  int max;
  int reading;
  std::vector<std::uint32_t> monitorWrites;  // every write to the monitor word
};

class BatteryTest : public ::testing::TestWithParam<VoltageCase> {};

TEST_P(BatteryTest, ReadsTheLowestThresholdAboveTheSupplyAndLeavesTheMonitorOff) {
  const VoltageCase &c = GetParam();
  Board board;
  AtBaseClock();
  board.chip.setSupplyMillivolts(c.millivolts);
  int reading = 0;
  board.startTrace();
  board.run([&] { reading = TestVoltage(c.min, c.max); });
  board.stopTrace();
  EXPECT_EQ(reading, c.reading);
  std::vector<std::uint32_t> monitor;
  for (const auto &[address, value] : board.writes()) {
    if (address == at91::kSupcBomr) monitor.push_back(value);
  }
  EXPECT_EQ(monitor, c.monitorWrites);
}

std::vector<std::uint32_t> Levels(int first, int last) {
  std::vector<std::uint32_t> writes;
  for (int n = first; n <= last; ++n) writes.push_back(0x100u | static_cast<std::uint32_t>(n));
  writes.push_back(0);
  return writes;
}

INSTANTIATE_TEST_SUITE_P(
    Supplies, BatteryTest,
    ::testing::Values(
        VoltageCase{2050, 21, 25, 21, Levels(2, 2)},   // below 2.1 V
        VoltageCase{2150, 21, 25, 22, Levels(2, 3)},
        VoltageCase{2250, 21, 25, 23, Levels(2, 4)},   // between 2.2 V and 2.3 V
        VoltageCase{2350, 21, 25, 24, Levels(2, 5)},
        VoltageCase{2450, 21, 25, 25, Levels(2, 6)},
        VoltageCase{2500, 21, 25, 35, Levels(2, 6)},   // at the top threshold
        VoltageCase{3300, 21, 25, 35, Levels(2, 6)},
        VoltageCase{1850, 10, 25, 19, Levels(0, 0)},   // starts at level 0
        VoltageCase{3300, 10, 25, 35, Levels(0, 6)},
        VoltageCase{3600, 30, 40, 35, Levels(11, 16)},  // top level capped at 16
        VoltageCase{3300, 30, 40, 34, Levels(11, 15)},
        VoltageCase{3050, 30, 40, 31, Levels(11, 12)},
        VoltageCase{1850, 10, 15, 35, {0}},            // empty range: monitor never on
        VoltageCase{1850, 25, 21, 35, {0}}),
    [](const ::testing::TestParamInfo<VoltageCase> &param) {
      return std::to_string(param.param.millivolts) + "mV_" + std::to_string(param.param.min) +
             "_" + std::to_string(param.param.max);
    });

// --- hmsadd ----------------------------------------------------------------

int ToBcd(int seconds) {
  const auto bcd = [](int value) { return ((value / 10) << 4) | (value % 10); };
  return (bcd(seconds / 3600) << 16) | (bcd(seconds / 60 % 60) << 8) | bcd(seconds % 60);
}

TEST(BcdTimeSum, EveryTimeOfDayPlusFiveMinutes) {
  int mismatches = 0;
  for (int s = 0; s < 24 * 3600; ++s) {
    const int expected = ToBcd((s + 300) % (24 * 3600));
    const int got = hmsadd(ToBcd(s), 0x500);
    if (got != expected && ++mismatches <= 5) {
      ADD_FAILURE() << std::hex << ToBcd(s) << " + 500 gave " << got << ", not " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Hours that add up to 30-33 or 40-43 need a decimal borrow when the day
// wraps (30 h is 06:00, not 0x0C).
TEST(BcdTimeSum, PairsOfTimesWrapOnceAtMidnight) {
  int mismatches = 0;
  for (int a = 0; a < 24 * 3600; a += 3607) {
    for (int b = 0; b < 24 * 3600; b += 1201) {
      const int expected = ToBcd((a + b) % (24 * 3600));
      if (hmsadd(ToBcd(a), ToBcd(b)) != expected) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

struct SumCase {
  int h1, h2, sum;
};

class BcdTimeExamples : public ::testing::TestWithParam<SumCase> {};

TEST_P(BcdTimeExamples, Sum) {
  EXPECT_EQ(hmsadd(GetParam().h1, GetParam().h2), GetParam().sum);
}

INSTANTIATE_TEST_SUITE_P(Examples, BcdTimeExamples,
                         ::testing::Values(SumCase{0x235959, 0x500, 0x000459},
                                           SumCase{0x105830, 0x500, 0x110330},
                                           SumCase{0x095959, 0x000001, 0x100000},
                                           SumCase{0x235500, 0x500, 0},
                                           SumCase{0x150000, 0x150000, 0x060000},
                                           SumCase{0x200000, 0x235959, 0x195959},
                                           SumCase{0x235959, 0x235959, 0x235958}),
                         [](const auto &test) {
                           char name[32];
                           std::snprintf(name, sizeof name, "%06X_plus_%06X", static_cast<unsigned>(test.param.h1),
                                         static_cast<unsigned>(test.param.h2));
                           return std::string(name);
                         });

// --- SetRTCAlarm ----------------------------------------------------------

struct AlarmCase {
  std::uint32_t now;
  std::uint32_t armed;
};

class WakeAlarm : public ::testing::TestWithParam<AlarmCase> {};

TEST_P(WakeAlarm, ArmsNowPlusFiveMinutesAndFiresThen) {
  Board board;
  AtBaseClock();
  board.chip.setRtcTime(GetParam().now);
  std::uint32_t alarmWord = 0;
  int before = -1, after = -1;
  board.run([&] {
    SetRTCAlarm(kSwitchOffSpan);
    alarmWord = ReadChip(at91::kRtcTimalr);
  });
  EXPECT_EQ(alarmWord, 0x00808080u | GetParam().armed);
  board.chip.advanceSlowClock(299ull * 32768);
  board.run([&] { before = AT91F_RTC_AlarmOccured(); });
  board.chip.advanceSlowClock(2ull * 32768);
  board.run([&] { after = AT91F_RTC_AlarmOccured(); });
  EXPECT_EQ(before, 0);
  EXPECT_NE(after, 0);
}

INSTANTIATE_TEST_SUITE_P(Times, WakeAlarm,
                         ::testing::Values(AlarmCase{0x235730, 0x000230},
                                           AlarmCase{0x120000, 0x120500},
                                           AlarmCase{0x095830, 0x100330}),
                         [](const auto &test) {
                           char name[16];
                           std::snprintf(name, sizeof name, "at_%06X", static_cast<unsigned>(test.param.now));
                           return std::string(name);
                         });

// The time is read until two reads agree: a second that passes between the
// reads does not leave a stale time behind.
TEST(RtcTime, SecondPassingBetweenReadsGivesTheNewTime) {
  Board board;
  AtBaseClock();
  board.run([] { AT91F_RTC_Open(); });
  board.chip.setRtcTime(0x105959);
  int timeReads = 0;
  unsigned time = 0;
  board.run([&] { time = AT91F_RTC_Get_Time(); }, false, nullptr, [&](std::uint32_t address) {
    if (address == at91::kRtcTimr && ++timeReads == 2) board.chip.advanceSlowClock(32768);
  });
  EXPECT_EQ(time, 0x110000u);
  EXPECT_GE(timeReads, 3);
}

// A fired alarm is forgotten when a new one is armed.
TEST(WakeAlarmRearm, NewAlarmClearsTheFiredOne) {
  Board board;
  AtBaseClock();
  board.chip.setRtcTime(0x101000);
  board.run([] { SetRTCAlarm(0x000001); });
  board.chip.advanceSlowClock(3ull * 32768);
  int fired = 0, afterRearm = 1;
  board.run([&] {
    fired = AT91F_RTC_AlarmOccured();
    SetRTCAlarm(kSwitchOffSpan);
    afterRearm = AT91F_RTC_AlarmOccured();
  });
  EXPECT_NE(fired, 0);
  EXPECT_EQ(afterRearm, 0);
}

// --- TurnCalcOff ------------------------------------------------------------

bool OffSequenceWord(std::uint32_t address) {
  switch (address) {
    case at91::kAicIdcr:
    case at91::kSupcBomr:
    case at91::kPioCBase + at91::kPioPuer:
    case at91::kPioCBase + at91::kPioOdr:
    case at91::kPioCBase + at91::kPioPer:
    case at91::kPmcPcdr:
    case at91::kSupcMr:
    case at91::kSupcWumr:
    case at91::kSupcWuir:
    case at91::kSupcCr:
      return true;
    default:
      return address == at91::tcChannel(0) || address == at91::tcChannel(1) ||
             address == at91::tcChannel(2);
  }
}

class SwitchOff : public ::testing::Test {
 protected:
  void SetUp() override {
    AtBaseClock();
    // Every wake-up source armed, debounce set, as the sleep would leave it.
    board.run([] {
      WriteChip(at91::kSupcWumr, 0x00007709);
      WriteChip(at91::kSupcWuir, 0x00FF1F80);
      WriteChip(at91::kSupcMr, at91::kSupcKey | at91::kSupcMrRtcOn);
    });
  }
  Board board;
};

TEST_F(SwitchOff, PowersDownInOrderWithOnlyTheWakePinArmed) {
  board.startTrace();
  const RunResult result = board.run([] { TurnCalcOff(); });
  board.stopTrace();
  EXPECT_EQ(result.end, RunEnd::CoreOffBackup);
  const auto writes = board.writes(OffSequenceWord);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front(), std::make_pair(at91::kAicIdcr, 0xFFFFFFFFu));
  EXPECT_EQ(writes.back(), std::make_pair(at91::kSupcCr, 0xA5000004u));

  // From the monitor off on, the order is fixed word by word; the LCD and
  // timer drivers' own writes in between are left out.
  std::vector<std::string> tail;
  bool started = false;
  for (const auto &[address, value] : writes) {
    if (address == at91::kSupcBomr && value == 0) started = true;
    if (!started) continue;
    if (address == at91::tcChannel(0) || address == at91::tcChannel(1) ||
        address == at91::tcChannel(2)) {
      tail.push_back("timer off");
      continue;
    }
    // A timer's own interrupt source and clock.
    if (address == at91::kPmcPcdr && value != 0x10) continue;
    if (address == at91::kAicIdcr && value != 0xFFFFFFFF) continue;
    chip::Access a{0, address, value, 4, true};
    tail.push_back(AccessText(a));
  }
  const std::vector<std::string> expected = {
      "W FFFFFD14 00000000", "timer off", "timer off", "timer off",
      "W FFFFF864 FFFFFFFF", "W FFFFF814 FFFFFFFF", "W FFFFF800 FFFFFFFF",
      "W FFFFFC14 00000010",
      "W FFFFFD18 A5060000",  // RTC on kept, backup RAM kept
      "W FFFFFD1C 00007701",  // RTC alarm wake-up off
      "W FFFFFD1C 00000701",  // no input debounce
      "W FFFFFD1C 00000001",  // no pin debounce
      "W FFFFFD1C 00000001",  // pin wakes the board
      "W FFFFFD20 00FF0000",  // no wake-up input
      "W FFFFFD10 A5000004"};
  EXPECT_EQ(tail, expected);
  EXPECT_FALSE(board.chip.lcdOn());
  EXPECT_TRUE(board.chip.coreOff());
}

// The key port's lines settle as inputs with pull-ups for a pause of
// wait(RealCpuSpeed / 1024 / 4) before its clock stops.
TEST_F(SwitchOff, PausesBeforeStoppingTheKeyPortClock) {
  board.startTrace();
  board.run([] { wait(RealCpuSpeed / 1024 / 4); });
  const std::size_t pause = board.trace.size();
  ASSERT_GT(pause, 0u);
  board.startTrace();
  EXPECT_EQ(board.run([] { TurnCalcOff(); }).end, RunEnd::CoreOffBackup);
  board.stopTrace();
  std::size_t pioControl = 0, clockOff = 0;
  for (std::size_t i = 0; i < board.trace.size(); ++i) {
    const auto &a = board.trace[i];
    if (!a.write) continue;
    if (a.address == at91::kPioCBase + at91::kPioPer && a.value == 0xFFFFFFFF) pioControl = i;
    if (a.address == at91::kPmcPcdr && a.value == 0x10) clockOff = i;
  }
  ASSERT_GT(pioControl, 0u);
  ASSERT_GT(clockOff, pioControl);
  EXPECT_GE(clockOff - pioControl - 1, pause);
}

// Clock down first, then interrupts off, then the display, then the wait
// for the ON key's release.
TEST_F(SwitchOff, DropsTheClockAndDarkensTheDisplayBeforeWaitingForThePin) {
  board.run([] { SetCPUSpeed(kKeyCpuHz); });
  board.startTrace();
  EXPECT_EQ(board.run([] { TurnCalcOff(); }).end, RunEnd::CoreOffBackup);
  board.stopTrace();
  const auto first = [&](auto predicate) {
    for (std::size_t i = 0; i < board.trace.size(); ++i) {
      if (predicate(board.trace[i])) return i;
    }
    return board.trace.size();
  };
  const std::size_t clockDown = first([](const chip::Access &a) {
    return a.write && a.address == at91::kPmcPllr && a.value == at91::kPllrBase;
  });
  const std::size_t sourcesOff = first([](const chip::Access &a) {
    return a.write && a.address == at91::kAicIdcr && a.value == 0xFFFFFFFF;
  });
  const std::size_t lcdOff = first([](const chip::Access &a) {
    return a.write && a.address == at91::kSlcdcCr && a.value == at91::kSlcdcCrDisable;
  });
  const std::size_t firstPoll = first([](const chip::Access &a) {
    return !a.write && a.address == at91::kSupcSr;
  });
  EXPECT_LT(clockDown, sourcesOff);
  EXPECT_LT(sourcesOff, lcdOff);
  EXPECT_LT(lcdOff, firstPoll);
  ASSERT_LT(firstPoll, board.trace.size());
  // Each poll of the pin follows a watchdog restart.
  for (std::size_t i = firstPoll; i < board.trace.size(); ++i) {
    const auto &a = board.trace[i];
    if (a.write || a.address != at91::kSupcSr) continue;
    const auto &before = board.trace[i - 1];
    ASSERT_TRUE(before.write && before.address == at91::kWdtCr && before.value == at91::kWdtRestart)
        << "poll " << i << " after " << AccessText(before);
  }
  EXPECT_EQ(board.chip.masterClockHz(), 0u);  // core off
  EXPECT_EQ(RealCpuSpeed, kBaseCpuHz);
}

// The pin must read high 1000 polls in a row; a low read starts over.
TEST_F(SwitchOff, LowPinReadRestartsTheCount) {
  int polls = 0;
  int restartsSeen = 0;
  const RunResult result = board.run(
      [] { TurnCalcOff(); }, false, nullptr,
      [&](std::uint32_t address) {
        if (address != at91::kSupcSr || board.chip.coreOff()) return;
        ++polls;
        // High for 999 polls, then one low poll, then high again.
        board.chip.setWakeupPin(polls != 1000);
        if (polls == 1000) ++restartsSeen;
      });
  EXPECT_EQ(result.end, RunEnd::CoreOffBackup);
  EXPECT_EQ(restartsSeen, 1);
  // 999 high, one low, then 1000 high; the LCD driver polls no supply word
  // on the way down.
  EXPECT_EQ(polls, 2000);
}

// While the ON key is held the board stays on and keeps the watchdog fed.
TEST_F(SwitchOff, HeldPinKeepsTheBoardOnAndTheWatchdogFed) {
  board.chip.setWakeupPin(false);
  int polls = 0;
  int restarts = 0;
  board.startTrace();
  const RunResult result = board.run(
      [] { TurnCalcOff(); }, false, nullptr, [&](std::uint32_t address) {
        if (address == at91::kSupcSr && ++polls == 20000) board.chip.setWakeupPin(true);
      });
  board.stopTrace();
  for (const auto &access : board.trace) {
    if (access.write && access.address == at91::kWdtCr && access.value == 0xA5000001) ++restarts;
  }
  EXPECT_EQ(result.end, RunEnd::CoreOffBackup);
  EXPECT_GE(restarts, 20000);
  EXPECT_EQ(board.chip.resetType(), chip::ResetType::PowerUp);  // no watchdog reset
}

}  // namespace
