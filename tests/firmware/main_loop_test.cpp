// main from a reset: battery policy, the record in backup RAM, the key loop,
// idle, sleep and the automatic switch-off, all against the chip model.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "at91sam7l128.h"
#include "board_harness.h"
#include "chip_access.h"
#include "graphics.h"
#include "main.h"

namespace {

constexpr std::uint64_t kSecond = 32768;
// Scans in a row that must see a key open before its release counts.
constexpr int kReleaseScans = 4;

class MainLoop : public ::testing::Test {
 protected:
  // The chip as a wake-up reset leaves it, backup RAM kept, with record in
  // it. The processor had run before, so the LCD is on.
  void WakeUpWith(const TMyApplication &record) {
    board.run([] {
      WriteChip(at91::kSupcMr, at91::kSupcMrKeepBackupRamKeyed | at91::kSupcMrLcdInternal | 9);
    });
    board.chip.powerOn(chip::ResetType::WakeUp);
    board.setRecord(record);
  }

  // One start of the firmware as the battery reading millivolts gives it,
  // ending in the sleep (no key held).
  RunResult StartAt(int millivolts, const TMyApplication &record) {
    board.chip.setSupplyMillivolts(millivolts);
    WakeUpWith(record);
    return board.runMain();
  }

  // The chip reads 0 while the core is off: what the firmware last wrote.
  std::uint32_t LastWrite(std::uint32_t address) const {
    std::uint32_t value = 0;
    for (const auto &a : board.trace) {
      if (a.write && a.address == address) value = a.value;
    }
    return value;
  }

  // Events of the key loop, in order, from the trace.
  std::vector<std::string> LoopEvents() const {
    std::vector<std::string> events;
    for (const auto &a : board.trace) {
      if (a.write && a.address == at91::kWdtCr && a.value == at91::kWdtRestart) {
        events.emplace_back("watchdog");
      } else if (a.write && a.address == at91::tcChannel(2) + at91::kTcCcr &&
                 a.value == at91::kTcCcrClockOff) {
        events.emplace_back("stop timer 2");
      } else if (a.write && a.address == at91::kPmcPllr) {
        events.emplace_back(a.value == 0x0392BF01 ? "clock up" : "clock down");
      } else if (a.write && a.address == at91::kRtcTimalr && a.value != 0) {
        events.emplace_back("alarm armed");
      } else if (!a.write && a.address == at91::kRtcSr) {
        events.emplace_back("alarm tested");
      } else if (a.write && a.address == at91::kPmcScdr) {
        events.emplace_back("idle");
      } else if (a.write && a.address == at91::kSupcCr) {
        events.emplace_back("core off");
      }
    }
    return events;
  }

  Board board;
};

// --- start ---------------------------------------------------------------

TEST_F(MainLoop, BatteryBelow22SwitchesOffBeforeTouchingTheRecord) {
  TMyApplication record = ValidRecord();
  record.LowPowerCount = 7;
  const RunResult result = StartAt(2050, record);
  EXPECT_EQ(result.end, RunEnd::CoreOffBackup);
  const TMyApplication after = board.record();
  EXPECT_EQ(after.LowPowerCount, 7);
  EXPECT_EQ(after.TargetNumber, 1234u);
  EXPECT_FALSE(board.chip.lcdOn());
}

struct ReadingCase {
  int millivolts;
  bool lowPower;
  int countAfter;  // from a count of 5
};

class BatteryReading : public MainLoop, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(BatteryReading, CountsOnlyReadingsAgainstTheFlag) {
  TMyApplication record = ValidRecord();
  record.LowPower = GetParam().lowPower;
  record.LowPowerCount = 5;
  EXPECT_EQ(StartAt(GetParam().millivolts, record).end, RunEnd::CoreOffBackup);
  EXPECT_EQ(board.record().LowPowerCount, GetParam().countAfter);
  EXPECT_EQ(board.record().LowPower, GetParam().lowPower);
}

// 22 and 23 are low, 24, 25 and 35 good.
INSTANTIATE_TEST_SUITE_P(
    Readings, BatteryReading,
    ::testing::Values(ReadingCase{2150, false, 6}, ReadingCase{2250, false, 6},
                      ReadingCase{2350, false, 0}, ReadingCase{2450, false, 0},
                      ReadingCase{3000, false, 0}, ReadingCase{2150, true, 0},
                      ReadingCase{2250, true, 0}, ReadingCase{2350, true, 6},
                      ReadingCase{2450, true, 6}, ReadingCase{3000, true, 6}),
    [](const auto &test) {
      return std::to_string(test.param.millivolts) + "mV_" + (test.param.lowPower ? "flag_low" : "flag_good");
    });

// The flag is a byte of a stored record: any non-zero value means low.
TEST_F(MainLoop, AnyNonZeroFlagByteCountsAsBatteryLow) {
  TMyApplication record = ValidRecord();
  record.LowPowerCount = 5;
  board.chip.setSupplyMillivolts(3000);
  WakeUpWith(record);
  board.chip.backupRam()[offsetof(TMyApplication, LowPower)] = 0x80;
  EXPECT_EQ(board.runMain().end, RunEnd::CoreOffBackup);
  EXPECT_EQ(board.record().LowPowerCount, 6);
}

TEST_F(MainLoop, BatteryFlagFlipsOnThe101stLowStartAndBackOnThe101stGoodOne) {
  TMyApplication record = ValidRecord();
  for (int start = 1; start <= 100; ++start) {
    ASSERT_EQ(StartAt(2250, record).end, RunEnd::CoreOffBackup) << "start " << start;
    record = board.record();
  }
  EXPECT_FALSE(record.LowPower);
  EXPECT_EQ(record.LowPowerCount, 100);
  StartAt(2250, record);
  record = board.record();
  EXPECT_TRUE(record.LowPower);
  EXPECT_EQ(record.LowPowerCount, 0);

  for (int start = 1; start <= 100; ++start) {
    StartAt(3000, record);
    record = board.record();
  }
  EXPECT_TRUE(record.LowPower);
  EXPECT_EQ(record.LowPowerCount, 100);
  StartAt(3000, record);
  record = board.record();
  EXPECT_FALSE(record.LowPower);
  EXPECT_EQ(record.LowPowerCount, 0);
}

TEST_F(MainLoop, OneGoodStartBetweenLowOnesStartsTheCountAgain) {
  TMyApplication record = ValidRecord();
  for (int start = 1; start <= 60; ++start) {
    StartAt(2250, record);
    record = board.record();
  }
  StartAt(2450, record);
  record = board.record();
  EXPECT_EQ(record.LowPowerCount, 0);
  for (int start = 1; start <= 100; ++start) {
    StartAt(2250, record);
    record = board.record();
  }
  EXPECT_FALSE(record.LowPower);
  EXPECT_EQ(record.LowPowerCount, 100);
}

// Power-up always starts a fresh game, whatever backup RAM holds; the
// battery fields are left as they were.
TEST_F(MainLoop, PowerUpResetStartsAFreshGameEvenWithAValidMarker) {
  TMyApplication record = ValidRecord();
  record.LowPowerCount = 3;
  record.LowPower = true;
  board.setRecord(record);  // a new chip is as after a power-up reset
  EXPECT_EQ(board.runMain().end, RunEnd::CoreOffBackup);
  const TMyApplication after = board.record();
  EXPECT_EQ(after.Marker, kApplicationMarker);
  EXPECT_EQ(after.TargetNumber, 7642u);
  EXPECT_EQ(after.userentry, 0u);
  EXPECT_EQ(after.contrast, 9);
  EXPECT_TRUE(after.LowPower);
  EXPECT_EQ(after.LowPowerCount, 4);  // a good start counts against the flag
  // The fresh game is on the display, which stays on in the sleep.
  EXPECT_TRUE(board.chip.lcdOn());
  EXPECT_EQ(std::memcmp(board.chip.lcdDisplayMemory(), LcdMemory, sizeof LcdMemory), 0);
  bool lit = false;
  for (int c = 0; c < kLcdCommons; ++c) lit = lit || LcdMemory[c] != 0;
  EXPECT_TRUE(lit);
}

// Only a power-up (reset type 0) makes the record invalid; every other reset
// type keeps the game. The type sits in bits 8-10, not in bit 8 alone.
struct ResetCase {
  chip::ResetType type;
  bool freshGame;
};

class ResetKind : public MainLoop, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetKind, OnlyAPowerUpStartsAFreshGame) {
  board.run([] { WriteChip(at91::kSupcMr, at91::kSupcMrKeepBackupRamKeyed); });
  board.chip.powerOn(GetParam().type);
  board.setRecord(ValidRecord());
  EXPECT_EQ(board.runMain().end, RunEnd::CoreOffBackup);
  const TMyApplication after = board.record();
  EXPECT_EQ(after.Marker, kApplicationMarker);
  EXPECT_EQ(after.TargetNumber, GetParam().freshGame ? 7642u : 1234u);
  EXPECT_EQ(after.userentry, GetParam().freshGame ? 0u : 56u);
}

INSTANTIATE_TEST_SUITE_P(
    Types, ResetKind,
    ::testing::Values(ResetCase{chip::ResetType::PowerUp, true},
                      ResetCase{chip::ResetType::WakeUp, false},
                      ResetCase{chip::ResetType::Watchdog, false},
                      ResetCase{chip::ResetType::Software, false},
                      ResetCase{chip::ResetType::User, false},
                      ResetCase{chip::ResetType::Brownout, false}),
    [](const ::testing::TestParamInfo<ResetCase> &param) {
      return "Type" + std::to_string(static_cast<unsigned>(param.param.type));
    });

TEST_F(MainLoop, WakeUpWithABrokenMarkerStartsAFreshGame) {
  TMyApplication record = ValidRecord();
  record.Marker ^= 1;
  StartAt(3000, record);
  EXPECT_EQ(board.record().Marker, kApplicationMarker);
  EXPECT_EQ(board.record().TargetNumber, 7642u);
}

// A wake-up with a valid record resumes: no init and no redraw, so the LCD
// keeps the screen that its display memory held through the sleep.
TEST_F(MainLoop, WakeUpWithAValidRecordResumesWithoutRedrawing) {
  TMyApplication record = ValidRecord();
  WakeUpWith(record);
  board.run([] {
    for (std::uint32_t w = 0; w < 20; ++w) WriteChip(at91::kSlcdcMem + 4 * w, 0x01010101u * w);
  });
  std::uint64_t before[kLcdCommons];
  std::memcpy(before, board.chip.lcdDisplayMemory(), sizeof before);
  EXPECT_EQ(board.runMain().end, RunEnd::CoreOffBackup);
  const TMyApplication after = board.record();
  EXPECT_EQ(after.TargetNumber, 1234u);
  EXPECT_EQ(after.userentry, 56u);
  EXPECT_EQ(std::memcmp(board.chip.lcdDisplayMemory(), before, sizeof before), 0);
  for (int c = 0; c < kLcdCommons; ++c) EXPECT_EQ(LcdMemory[c], 0u) << "common " << c;
  EXPECT_TRUE(board.chip.lcdOn());
}

// --- key loop ----------------------------------------------------------------

TEST_F(MainLoop, ThreeQueuedKeysAreHandledEachInFullBeforeTheAlarmIsTested) {
  WakeUpWith(ValidRecord());
  board.chip.setRtcTime(0x101500);
  for (int key : {42, 43, 44}) board.setKey(key, true);
  board.startTrace();
  const RunResult result = board.runMain([&] {
    for (int key : {42, 43, 44}) board.setKey(key, false);
  });
  board.stopTrace();
  EXPECT_EQ(result.end, RunEnd::CoreOffBackup);
  EXPECT_EQ(board.record().userentry, 56789u);

  // The start finds no alarm armed and arms the switch-off.
  std::vector<std::string> expected = {"alarm tested", "alarm armed"};
  for (int key = 0; key < 3; ++key) {
    for (const char *e : {"watchdog", "stop timer 2", "clock up", "clock down", "alarm armed"}) {
      expected.emplace_back(e);
    }
  }
  // Keys still held: idle with the watchdog fed. The release moves the
  // column lines, whose change interrupt ends the first idle and starts the
  // scan again; the release counts after four scans in a row agree on it,
  // one scan tick per idle; then sleep.
  for (int idle = 0; idle < 1 + kReleaseScans; ++idle) {
    for (const char *e : {"alarm tested", "watchdog", "idle"}) expected.emplace_back(e);
  }
  for (const char *e : {"alarm tested", "stop timer 2", "core off"}) expected.emplace_back(e);
  EXPECT_EQ(LoopEvents(), expected);
  EXPECT_EQ(board.idles(), static_cast<unsigned>(1 + kReleaseScans));
  EXPECT_EQ(LastWrite(at91::kRtcTimalr), 0x00808080u | 0x102000u);
}

TEST_F(MainLoop, IdlesWhileAKeyIsHeldAndSleepsOnlyAfterItsRelease) {
  WakeUpWith(ValidRecord());
  board.setKey(63, true);
  unsigned idles = 0;
  bool sleptWhileHeld = false;
  const RunResult result = board.runMain([&] {
    sleptWhileHeld = sleptWhileHeld || board.chip.coreOff();
    if (++idles == 4) board.setKey(63, false);
  });
  EXPECT_EQ(result.end, RunEnd::CoreOffBackup);
  EXPECT_FALSE(sleptWhileHeld);
  // Released during the fourth idle, which the column change interrupt
  // ends; the four scans after it agree on the release.
  EXPECT_EQ(idles, 4u + kReleaseScans);
  EXPECT_EQ(board.record().userentry, 562u);
}

// The watchdog counts on in idle: a key held far longer than its period
// must not reset the board.
TEST_F(MainLoop, KeyHeldLongerThanTheWatchdogPeriodDoesNotResetTheBoard) {
  WakeUpWith(ValidRecord());
  board.setKey(64, true);
  const std::uint64_t start = board.chip.slowClockTicks();
  const RunResult result = board.runMain([&] {
    if (board.chip.slowClockTicks() - start > 6 * kSecond) board.setKey(64, false);
  });
  EXPECT_EQ(result.end, RunEnd::CoreOffBackup);
  EXPECT_GT(board.chip.slowClockTicks() - start, 6 * kSecond);
  EXPECT_EQ(board.record().userentry, 563u);
}

bool SleepWord(std::uint32_t address) {
  return address == at91::kAicIdcr || address == at91::kSupcBomr || address == at91::kSupcMr ||
         address == at91::kSupcWumr || address == at91::kSupcWuir || address == at91::kSupcCr ||
         address == at91::tcChannel(0) || address == at91::tcChannel(1) ||
         address == at91::tcChannel(2);
}

TEST_F(MainLoop, SleepsWithTheDisplayOnAndTheWakeSourcesArmed) {
  WakeUpWith(ValidRecord());
  board.run([] {
    WriteChip(at91::kSupcWumr, 0x00007700);  // debounce set, nothing enabled
    WriteChip(at91::kSupcWuir, 0x00FF0041);  // other inputs, active high
  });
  board.startTrace();
  EXPECT_EQ(board.runMain().end, RunEnd::CoreOffBackup);
  board.stopTrace();
  const auto writes = board.writes(SleepWord);
  // From the last "all sources off" on.
  std::size_t from = writes.size();
  while (from > 0 && !(writes[from - 1].first == at91::kAicIdcr &&
                       writes[from - 1].second == 0xFFFFFFFF)) {
    --from;
  }
  ASSERT_GT(from, 0u);
  std::vector<std::string> tail = {"W FFFFF124 FFFFFFFF"};
  for (std::size_t i = from; i < writes.size(); ++i) {
    if (writes[i].first == at91::kAicIdcr) continue;  // a timer's own source
    const bool timer = writes[i].first == at91::tcChannel(0) ||
                       writes[i].first == at91::tcChannel(1) ||
                       writes[i].first == at91::tcChannel(2);
    chip::Access a{0, writes[i].first, writes[i].second, 4, true};
    tail.push_back(timer ? "timer off" : AccessText(a));
  }
  const std::vector<std::string> expected = {
      "W FFFFF124 FFFFFFFF", "W FFFFFD14 00000000", "timer off", "timer off", "timer off",
      "W FFFFFD18 A5060039",  // LCD on at contrast 9, backup RAM kept, RTC powered
      "W FFFFFD1C 00007708", "W FFFFFD1C 00000708", "W FFFFFD1C 00000709",
      "W FFFFFD20 00001F80", "W FFFFFD10 A5000004"};
  EXPECT_EQ(tail, expected);
  EXPECT_TRUE(board.chip.lcdOn());
  EXPECT_TRUE(board.chip.coreOff());
}

// The whole way round: a key press wakes the board from the sleep, the key
// is handled after the reset, and the board sleeps again.
TEST_F(MainLoop, KeyPressWakesTheSleepingBoardAndIsHandled) {
  WakeUpWith(ValidRecord());
  ASSERT_EQ(board.runMain().end, RunEnd::CoreOffBackup);
  board.setKey(53, true);
  board.chip.advanceSlowClock(kSecond / 100);
  ASSERT_FALSE(board.chip.coreOff());
  ASSERT_EQ(board.chip.resetType(), chip::ResetType::WakeUp);
  const RunResult result = board.runMain([&] { board.setKey(53, false); });
  EXPECT_EQ(result.end, RunEnd::CoreOffBackup);
  EXPECT_EQ(board.record().userentry, 565u);
  // The display shows the handled key: the entry as the game draws it.
  std::uint64_t shown[kLcdCommons];
  std::memcpy(shown, board.chip.lcdDisplayMemory(), sizeof shown);
  std::memset(LcdMemory, 0, sizeof LcdMemory);
  updatescreen(&TheApplication);
  EXPECT_EQ(std::memcmp(shown, LcdMemory, sizeof shown), 0);
  EXPECT_TRUE(board.chip.lcdOn());
}

// The ON key wakes the board from the sleep like any key and then counts as
// key 71 (here: clear the entry); from the off state it only switches the
// board on.
TEST_F(MainLoop, OnKeyActsAfterTheSleepButOnlySwitchesOnFromTheOffState) {
  WakeUpWith(ValidRecord());
  ASSERT_EQ(board.runMain().end, RunEnd::CoreOffBackup);
  board.chip.setWakeupPin(false);
  board.chip.advanceSlowClock(kSecond / 100);
  ASSERT_FALSE(board.chip.coreOff());
  ASSERT_EQ(board.runMain([&] { board.chip.setWakeupPin(true); }).end, RunEnd::CoreOffBackup);
  EXPECT_EQ(board.record().userentry, 0u);

  // Into the off state: a short ON press wakes the board, which then finds
  // the battery too low.
  TMyApplication record = board.record();
  record.userentry = 77;
  board.setRecord(record);
  board.chip.setWakeupPin(false);
  board.chip.advanceSlowClock(kSecond / 100);
  board.chip.setWakeupPin(true);
  board.chip.setSupplyMillivolts(2050);
  ASSERT_EQ(board.runMain().end, RunEnd::CoreOffBackup);
  ASSERT_FALSE(board.chip.lcdOn());

  board.chip.setSupplyMillivolts(3000);
  board.chip.setWakeupPin(false);
  board.chip.advanceSlowClock(kSecond / 100);
  ASSERT_FALSE(board.chip.coreOff());
  ASSERT_EQ(board.runMain([&] { board.chip.setWakeupPin(true); }).end, RunEnd::CoreOffBackup);
  EXPECT_EQ(board.record().userentry, 77u);
  EXPECT_TRUE(board.chip.lcdOn());
}

// Five minutes after the last key the alarm wakes the board, which then
// switches itself off: display dark, only the ON key can wake it.
TEST_F(MainLoop, SwitchesOffFiveMinutesAfterTheLastKey) {
  WakeUpWith(ValidRecord());
  board.setKey(72, true);
  ASSERT_EQ(board.runMain([&] { board.setKey(72, false); }).end, RunEnd::CoreOffBackup);
  EXPECT_EQ(board.record().userentry, 560u);

  board.chip.advanceSlowClock(290 * kSecond);
  EXPECT_TRUE(board.chip.coreOff());
  board.chip.advanceSlowClock(20 * kSecond);
  ASSERT_FALSE(board.chip.coreOff());
  ASSERT_EQ(board.chip.resetType(), chip::ResetType::WakeUp);

  board.startTrace();
  const RunResult result = board.runMain();
  board.stopTrace();
  EXPECT_EQ(result.end, RunEnd::CoreOffBackup);
  EXPECT_FALSE(board.chip.lcdOn());
  const std::uint32_t wakeMode = LastWrite(at91::kSupcWumr);
  EXPECT_EQ(wakeMode & at91::kSupcWumrRtcAlarm, 0u);
  EXPECT_NE(wakeMode & at91::kSupcWumrPin, 0u);
  EXPECT_EQ(board.record().userentry, 560u);

  // A further hour brings nothing; the ON key does, and the board stays on:
  // the alarm that switched it off is forgotten.
  board.chip.advanceSlowClock(3600 * kSecond);
  EXPECT_TRUE(board.chip.coreOff());
  board.chip.setWakeupPin(false);
  board.chip.advanceSlowClock(kSecond / 100);
  ASSERT_FALSE(board.chip.coreOff());
  EXPECT_EQ(board.runMain([&] { board.chip.setWakeupPin(true); }).end, RunEnd::CoreOffBackup);
  EXPECT_TRUE(board.chip.lcdOn());
  EXPECT_EQ(board.record().userentry, 560u);
}

}  // namespace
