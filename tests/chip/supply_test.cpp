// Supply controller: the supply monitor against the battery, the wake-up
// pin, supply mode key, core off, wake-up sources, and what survives which
// reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "chip_registers.h"

using namespace chiptest;

namespace {

// The tests run a simulated chip from outside: they write its registers, move its pins, switches,
// supply and slow clock, then read status registers, the event log and memory. The wake-up tests
// share one path: select the sources, write the command that turns the core off, apply a stimulus,
// then see whether the core is on again and which reset brought it back. Source selection has to
// come before that command, because the bus ignores writes while the core is off. Slow clock time
// passes only when a test advances it, at 32768 ticks to the second, so limits can be checked to
// the tick.
constexpr uint32_t kBelow = 1u << 6;

struct MonitorCase {
  int millivolts;
  uint32_t level;
  bool below;
};

class SupplyMonitor : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(SupplyMonitor, BitSixAfterAMeasurementAtTheThreshold) {
  chip::Chip c;
  c.setSupplyMillivolts(GetParam().millivolts);
  // Bit 8 turns the monitor on and the low bits carry the level. Level 3 puts the threshold at
  // 2200 mV and level 4 at 2300 mV, so 2250 mV is not below the first but is below the second.
  write32(c, kSupcBomr, 0x100 | GetParam().level);
  EXPECT_EQ(read32(c, kSupcSr) & kBelow, 0u) << "no measurement without time";
  c.advanceSlowClock(1);
  EXPECT_EQ((read32(c, kSupcSr) & kBelow) != 0, GetParam().below);
}

// Level n is 1.9 V + n x 0.1 V; a supply at the threshold is not below it.
INSTANTIATE_TEST_SUITE_P(Voltages, SupplyMonitor,
                         ::testing::Values(MonitorCase{2050, 2, true}, MonitorCase{2100, 2, false},
                                           MonitorCase{2250, 3, false}, MonitorCase{2250, 4, true},
                                           MonitorCase{2499, 6, true}, MonitorCase{2500, 6, false},
                                           MonitorCase{1899, 0, true}, MonitorCase{1900, 0, false},
                                           MonitorCase{3400, 15, false}, MonitorCase{3399, 15, true}),
                         [](const auto &test) {
                           // GoogleTest wants unique names made of letters, digits and
                           // underscores. 2250 mV appears twice, so the level has to be part of
                           // the name.
                           return std::to_string(test.param.millivolts) + "mV_level_" + std::to_string(test.param.level);
                         });

TEST(Supply, MeasurementsFollowTheSupplyAndStopWhenTheMonitorIsOff) {
  chip::Chip c;
  c.setSupplyMillivolts(2000);
  // Level 4 is 2300 mV, between the two supplies used here: 2000 mV sets the bit and 3000 mV
  // clears it.
  write32(c, kSupcBomr, 0x100 | 4);
  c.advanceSlowClock(1);
  ASSERT_NE(read32(c, kSupcSr) & kBelow, 0u);
  c.setSupplyMillivolts(3000);
  c.advanceSlowClock(1);
  EXPECT_EQ(read32(c, kSupcSr) & kBelow, 0u);
  write32(c, kSupcBomr, 0);
  // The bit was cleared at 3000 mV, so a monitor that still measured would set it again at this
  // voltage.
  c.setSupplyMillivolts(2000);
  c.advanceSlowClock(100);
  EXPECT_EQ(read32(c, kSupcSr) & kBelow, 0u) << "no measurement while off";
}

TEST(Supply, StatusBit12IsTheWakeupPinLevel) {
  chip::Chip c;
  // Nothing has set the pin yet: a new chip starts with it high.
  EXPECT_NE(read32(c, kSupcSr) & (1u << 12), 0u);
  c.setWakeupPin(false);
  EXPECT_EQ(read32(c, kSupcSr) & (1u << 12), 0u);
  c.setWakeupPin(true);
  EXPECT_NE(read32(c, kSupcSr) & (1u << 12), 0u);
}

TEST(Supply, ModeNeedsTheKey) {
  chip::Chip c;
  uint32_t before = read32(c, kSupcMr);
  write32(c, kSupcMr, before | kKeepBackupRam);
  EXPECT_EQ(read32(c, kSupcMr), before);
  // The key has to be in the same write as the new bits. ORing onto the value read back keeps the
  // other mode bits as they were.
  write32(c, kSupcMr, read32(c, kSupcMr) | kSupplyKey | kKeepBackupRam | kRtcOn);
  EXPECT_EQ(read32(c, kSupcMr) & (kKeepBackupRam | kRtcOn), kKeepBackupRam | kRtcOn);
  EXPECT_NE(read32(c, kSupcSr) & (1u << 10), 0u) << "RTC powered";
}

TEST(Supply, BackupModeSwitchesTheCoreOff) {
  chip::Chip c;
  EventLog log;
  c.setListener(&log);
  write32(c, kSupcCr, 0x00000004);
  EXPECT_FALSE(c.coreOff()) << "no key, no effect";
  write32(c, kSupcCr, kBackupModeCommand);
  EXPECT_TRUE(c.coreOff());
  // The listener was attached before the refused write, so comparing the whole log also shows that
  // the write without the key left no event.
  EXPECT_EQ(log.events, (std::vector<std::string>{"core off (backup)"}));
  EXPECT_EQ(c.masterClockHz(), 0u);
  write32(c, 0x00200000, 0x1234);
  EXPECT_EQ(read32(c, 0x00200000), 0u) << "the bus is dead while the core is off";
}

// Wake-up from backup mode. The key matrix wakes through wake-up input 7 on
// PIOC line 7, pulled up, with a key joining it to PIOC line 20 driven low.
struct WakeCase {
  const char *name;
  // Bit 0 lets the wake-up pin wake the core and bit 3 the RTC alarm, so 0x9 enables both.
  uint32_t wumr;
  // Bit n selects wake-up input n, and 0x1F80 is bits 7 to 12. The upper half is zero in these
  // cases, which selects the high-to-low transition.
  uint32_t wuir;
  enum Stimulus { Pin, Alarm, Key } stimulus;
  bool wakes;
};

class Wakeup : public ::testing::TestWithParam<WakeCase> {
 protected:
  // Every case gets the same working pin, alarm and key, so the outcome depends only on what WUMR
  // and WUIR select. The listener comes last to keep events of the setup out of the log.
  void SetUp() override {
    write32(c, kSupcMr, read32(c, kSupcMr) | kSupplyKey | kKeepBackupRam | kRtcOn);
    write32(c, kPioC + kPioOer, 1u << 20);
    write32(c, kPioC + kPioCodr, 1u << 20);
    c.setRtcTime(0x00100000);
    // The alarm lies five seconds after the time just set, exactly the span the Alarm stimulus
    // advances.
    write32(c, kRtcTimalr, 0x00808080 | 0x00100005);
    c.setListener(&log);
  }
  chip::Chip c;
  EventLog log;
};

TEST_P(Wakeup, OnlyEnabledSourcesWakeTheCore) {
  write32(c, kSupcWumr, GetParam().wumr);
  write32(c, kSupcWuir, GetParam().wuir);
  write32(c, kSupcCr, kBackupModeCommand);
  // Without this check, a core that never went off would look the same as one that woke.
  ASSERT_TRUE(c.coreOff());
  switch (GetParam().stimulus) {
    case WakeCase::Pin: c.setWakeupPin(false); break;
    case WakeCase::Alarm: c.advanceSlowClock(5 * 32768); break;
    case WakeCase::Key: c.setSwitch(chip::PioC, 7, chip::PioC, 20, true); break;
  }
  EXPECT_EQ(!c.coreOff(), GetParam().wakes);
  if (GetParam().wakes) {
    // The log already holds the entry for the core going off, so only the last entry is compared.
    EXPECT_EQ(log.events.back(), "reset 1");
    // The shift binds tighter than the mask, so this takes bits 8 to 10, the reset type; 1 stands
    // for a wake-up.
    EXPECT_EQ(read32(c, kRstcSr) >> 8 & 7, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Wakeup,
    ::testing::Values(WakeCase{"pin_enabled", 0x1, 0, WakeCase::Pin, true},
                      WakeCase{"pin_disabled", 0x8, 0, WakeCase::Pin, false},
                      WakeCase{"alarm_enabled", 0x8, 0, WakeCase::Alarm, true},
                      WakeCase{"alarm_disabled", 0x1, 0, WakeCase::Alarm, false},
                      WakeCase{"key_on_input_7", 0x1, 1u << 7, WakeCase::Key, true},
                      WakeCase{"keys_on_inputs_7_to_12", 0x9, 0x1F80, WakeCase::Key, true},
                      WakeCase{"key_input_not_enabled", 0x1, 1u << 8, WakeCase::Key, false}),
    [](const auto &testCase) { return testCase.param.name; });

TEST(Supply, WakeupInputDebounceNeedsTheLevelHeld) {
  chip::Chip c;
  write32(c, kPioC + kPioOer, 1u << 20);
  write32(c, kPioC + kPioCodr, 1u << 20);
  write32(c, kSupcWumr, 3u << 12);  // 512 slow ticks
  write32(c, kSupcWuir, 1u << 9);
  write32(c, kSupcCr, kBackupModeCommand);
  c.setSwitch(chip::PioC, 9, chip::PioC, 20, true);
  // 300 ticks are short of the 512 needed. The release has to restart the count: if these ticks
  // were carried over, the second press would wake the core after 212 more, and the check at 511
  // would fail.
  c.advanceSlowClock(300);
  c.setSwitch(chip::PioC, 9, chip::PioC, 20, false);
  c.advanceSlowClock(1000);
  EXPECT_TRUE(c.coreOff()) << "a short press is filtered";
  c.setSwitch(chip::PioC, 9, chip::PioC, 20, true);
  c.advanceSlowClock(511);
  EXPECT_TRUE(c.coreOff());
  c.advanceSlowClock(1);
  EXPECT_FALSE(c.coreOff());
  // The upper half of the status register holds one bit per wake-up input, so input 9 shows up as
  // bit 25 before the shift.
  EXPECT_EQ(read32(c, kSupcSr) >> 16, 1u << 9) << "the input that woke the core";
}

// Bit 23 is bit 7 plus 16 and selects the rising edge for input 7. The pull-up already holds that
// line high, so a rise cannot come without a fall first.
TEST(Supply, InputAlreadyAtItsLevelWhenArmedNeverWakes) {
  chip::Chip c;
  write32(c, kSupcWuir, (1u << 7) | (1u << 23));  // pulled up, low-to-high
  write32(c, kSupcCr, kBackupModeCommand);
  c.advanceSlowClock(32768);
  EXPECT_TRUE(c.coreOff()) << "no transition";
}

// Wake-up input 9 (PIOC line 9, pulled up) against a key to PIOC line 20,
// driven low: pressing makes the high-to-low transition WUIR selects.
class WakeupTransition : public ::testing::Test {
 protected:
  void SetUp() override {
    driveRow();
    c.setListener(&log);
  }
  void driveRow() {  // again after every reset, as the firmware does
    write32(c, kPioC + kPioOer, 1u << 20);
    write32(c, kPioC + kPioCodr, 1u << 20);
  }
  void key(bool down) { c.setSwitch(chip::PioC, 9, chip::PioC, 20, down); }
  void arm(uint32_t wuir = 1u << 9) {
    driveRow();
    write32(c, kSupcWuir, wuir);
  }
  void sleep() { write32(c, kSupcCr, kBackupModeCommand); }
  // Counts wake-up resets since the listener was attached. Together with coreOff() this tells a
  // core that slept and woke from one that never went off.
  int wakeups() const { return static_cast<int>(std::count(log.events.begin(), log.events.end(), "reset 1")); }
  chip::Chip c;
  EventLog log;
};

TEST_F(WakeupTransition, AKeyHeldThroughTheSleepWakesOnceNotOnEveryTick) {
  arm();
  sleep();
  key(true);
  ASSERT_FALSE(c.coreOff());
  // The firmware arms the inputs again and sleeps, the key still down, for a second.
  for (int i = 0; i < 100 && !c.coreOff(); ++i) {
    arm();
    sleep();
    // The loop repeats only while the core keeps waking; once it stays off, the loop ends. The
    // integer division gives 327 ticks for each pass.
    c.advanceSlowClock(32768 / 100);
  }
  EXPECT_TRUE(c.coreOff());
  EXPECT_EQ(wakeups(), 1);
  key(false);
  // The line rises here while WUIR selects the fall. The release is still needed, because only a
  // line that is high again can fall at the next press.
  EXPECT_TRUE(c.coreOff()) << "a release is the other transition";
  key(true);
  EXPECT_FALSE(c.coreOff());
  EXPECT_EQ(wakeups(), 2);
}

TEST_F(WakeupTransition, AKeyDownBeforeTheInputIsArmedIsLost) {
  key(true);
  arm();
  sleep();
  c.advanceSlowClock(32768);
  EXPECT_TRUE(c.coreOff());
}

// Between the arming and the core going off (the firmware's last look at
// the lines comes in there): the default reading keeps the transition.
TEST_F(WakeupTransition, AKeyPressedAfterArmingWakesAsTheCoreGoesOff) {
  arm();
  key(true);
  sleep();
  EXPECT_FALSE(c.coreOff());
  // The core is on straight after the command, so the count is what proves that it went off and
  // was woken.
  EXPECT_EQ(wakeups(), 1);
  EXPECT_EQ(read32(c, kSupcSr) >> 16, 1u << 9);
}

TEST_F(WakeupTransition, FromBackupEntryAKeyPressedBeforeTheCoreGoesOffIsLost) {
  // In this setting transitions count only from the moment the core goes off. The key held since
  // before then has to be released and pressed again.
  c.setWakeupDetection(chip::WakeupDetection::FromBackupEntry);
  arm();
  key(true);
  sleep();
  c.advanceSlowClock(32768);
  EXPECT_TRUE(c.coreOff());
  key(false);
  key(true);
  EXPECT_FALSE(c.coreOff()) << "a press once the core is off wakes it";
}

TEST_F(WakeupTransition, APressAndReleaseBeforeTheSleepStillWakesWithoutDebounce) {
  arm();
  key(true);
  key(false);
  sleep();
  EXPECT_FALSE(c.coreOff()) << "without debounce a transition is kept";
}

TEST_F(WakeupTransition, LowToHighSelectedWakesOnTheRelease) {
  key(true);
  // Bit 25 is bit 9 plus 16 and turns input 9 to the low-to-high transition. The key is pressed
  // before arming, so the line starts low and the release gives the rise.
  arm((1u << 9) | (1u << 25));
  sleep();
  EXPECT_TRUE(c.coreOff());
  key(false);
  EXPECT_FALSE(c.coreOff());
}

TEST_F(WakeupTransition, ArmingAgainForgetsAnEarlierTransition) {
  arm();
  key(true);
  key(false);
  // This second arming is the only difference from the press and release that does wake. Writing
  // WUIR drops the remembered transition even when the value is the same.
  arm();
  sleep();
  c.advanceSlowClock(32768);
  EXPECT_TRUE(c.coreOff());
}

// Unlike the wake-up inputs, the pin works by its level: it was low before it was enabled and
// still wakes the core.
TEST(Supply, PinLowWhenTheCoreGoesOffWakesAtOnce) {
  chip::Chip c;
  c.setWakeupPin(false);
  write32(c, kSupcWumr, 1);
  write32(c, kSupcCr, kBackupModeCommand);
  EXPECT_FALSE(c.coreOff());
  EXPECT_EQ(c.resetType(), chip::ResetType::WakeUp);
}

TEST(Supply, OffModeWakesOnlyByThePinAsAPowerUp) {
  chip::Chip c;
  c.backupRam()[0] = 0x42;
  // This command differs from backup mode in what it keeps: the way back is a power-up, and the
  // backup RAM byte set above is replaced. WUMR is not written here, yet the pin still wakes the
  // chip.
  write32(c, kSupcCr, 0xA5000001);
  EXPECT_TRUE(c.coreOff());
  EXPECT_FALSE(c.lcdOn());
  c.advanceSlowClock(10 * 32768);
  EXPECT_TRUE(c.coreOff());
  c.setWakeupPin(false);
  EXPECT_FALSE(c.coreOff());
  EXPECT_EQ(c.resetType(), chip::ResetType::PowerUp);
  EXPECT_EQ(c.backupRam()[0], chip::kLostMemoryByte);
}

// What each way back keeps: backup RAM, SRAM1, the RTC time.
struct SurvivalCase {
  const char *name;
  bool keepBackupRam;
  enum Way { SleepAndPin, WatchdogReset, PowerUp } way;
  bool backupKept;
  bool sramKept;
  bool rtcKept;
  chip::ResetType type;
};

class Survival : public ::testing::TestWithParam<SurvivalCase> {};

TEST_P(Survival, BackupRamLivesWhileTheKeepBitIsSet) {
  chip::Chip c;
  const SurvivalCase &p = GetParam();
  uint32_t mode = read32(c, kSupcMr) | kSupplyKey | kRtcOn;
  // The key is part of mode in both branches, so clearing the keep bit is accepted just like
  // setting it.
  write32(c, kSupcMr, p.keepBackupRam ? mode | kKeepBackupRam : mode & ~kKeepBackupRam);
  write32(c, chip::kBackupRamBase + 0x40, 0x600DF00D);
  write32(c, chip::kSramBase + 0x40, 0x5AA5C33C);
  c.setRtcTime(0x00123456);
  switch (p.way) {
    case SurvivalCase::SleepAndPin:
      write32(c, kSupcWumr, 1);
      write32(c, kSupcCr, kBackupModeCommand);
      c.setWakeupPin(false);
      break;
    // This is 16 seconds, one count of 128 ticks more than the watchdog's start value after a
    // reset, so it runs out just before the end.
    case SurvivalCase::WatchdogReset: c.advanceSlowClock(0x1000 * 128); break;
    case SurvivalCase::PowerUp: c.powerOn(chip::ResetType::PowerUp); break;
  }
  ASSERT_FALSE(c.coreOff());
  EXPECT_EQ(c.resetType(), p.type);
  // The enumerators have the same values as the reset type field of the status register, so one
  // expected value serves both checks.
  EXPECT_EQ(read32(c, kRstcSr) >> 8 & 7, static_cast<uint32_t>(p.type));
  EXPECT_EQ(read32(c, chip::kBackupRamBase + 0x40) == 0x600DF00D, p.backupKept);
  EXPECT_EQ(read32(c, chip::kSramBase + 0x40) == 0x5AA5C33C, p.sramKept);
  // Only the hour is compared because the clock keeps running. In the watchdog case 12:34:56 plus
  // 16 seconds is 12:35:12, and the mask leaves 0x12 from either.
  EXPECT_EQ((c.rtcTime() & 0xFF0000) == 0x120000, p.rtcKept);
}

// The keep bit matters only when the core supply goes off: the watchdog case keeps the backup RAM
// without it. SRAM1 is lost in both sleep cases, whatever the bit says.
INSTANTIATE_TEST_SUITE_P(
    Ways, Survival,
    ::testing::Values(
        SurvivalCase{"sleep_kept", true, SurvivalCase::SleepAndPin, true, false, true, chip::ResetType::WakeUp},
        SurvivalCase{"sleep_not_kept", false, SurvivalCase::SleepAndPin, false, false, true, chip::ResetType::WakeUp},
        SurvivalCase{"watchdog", false, SurvivalCase::WatchdogReset, true, true, true, chip::ResetType::Watchdog},
        // Power-up contents are undefined; the model leaves the backup RAM to the test.
        SurvivalCase{"power_up", false, SurvivalCase::PowerUp, true, false, false, chip::ResetType::PowerUp}),
    [](const auto &testCase) { return testCase.param.name; });

TEST(Supply, SleepWithTheDisplayOnKeepsShowingIt) {
  chip::Chip c;
  write32(c, kSupcMr, read32(c, kSupcMr) | kSupplyKey | kKeepBackupRam | (3u << 4));
  write32(c, kPmcPcer, kLcdClock);
  write32(c, kSlcdcCr, 1);
  write32(c, chip::kLcdDisplayMemory + 8, 0x00000081);
  // Offsets 8 and 12 are the two halves of display entry 1. Clearing the upper one lets the last
  // check compare the whole entry with 0x81.
  write32(c, chip::kLcdDisplayMemory + 12, 0);
  write32(c, kSupcWumr, 1);
  write32(c, kSupcCr, kBackupModeCommand);
  EXPECT_TRUE(c.lcdOn());
  c.setWakeupPin(false);
  EXPECT_TRUE(c.lcdOn()) << "the LCD controller lives through the wake-up";
  EXPECT_EQ(c.lcdDisplayMemory()[1], 0x81u);
}

}  // namespace

namespace {

// The two power-down sequences of the firmware, at chip level.
class PowerDown : public ::testing::Test {
 protected:
  // The keep bit is not set here, unlike in the Wakeup fixture, so the record at the start of the
  // backup RAM survives only if sleep() or off() sets it.
  void SetUp() override {
    write32(c, kSupcMr, read32(c, kSupcMr) | kSupplyKey | kRtcOn | (3u << 4));
    write32(c, kPmcPcer, kLcdClock);
    write32(c, kSlcdcCr, 1);
    write32(c, kSupcWumr, (2u << 8) | (3u << 12));  // some debounce left from earlier
    // Matrix row on PIOC line 20 driven low, column on wake-up input 8.
    write32(c, kPioC + kPioOer, 1u << 20);
    write32(c, kPioC + kPioCodr, 1u << 20);
    write32(c, chip::kBackupRamBase, 0x12BC67D9);
    c.setListener(&log);
  }
  // Clears old settings, selects the sources and gives the command last, since no register write
  // gets through afterwards. Writing WUIR late also drops transitions remembered from before.
  void sleep() {
    write32(c, kAicIdcr, 0xFFFFFFFF);
    write32(c, kSupcBomr, 0);
    write32(c, kSupcMr, read32(c, kSupcMr) | 0xA5020000);
    write32(c, kSupcWumr, read32(c, kSupcWumr) | 0x8);
    // The mask clears bits 12 to 14, the debounce of the wake-up inputs. Bits 8 to 10, the
    // debounce of the pin, stay as SetUp left them.
    write32(c, kSupcWumr, read32(c, kSupcWumr) & 0xFFFF8FFF);
    write32(c, kSupcWumr, read32(c, kSupcWumr) | 0x1);
    write32(c, kSupcWuir, 0x00001F80);
    write32(c, kSupcCr, kBackupModeCommand);
  }
  // Ends with the same command as sleep(), so the way back is a wake-up and the backup RAM is
  // kept. What differs is that the display is switched off and that the pin is the only source
  // left.
  void off() {
    write32(c, kAicIdcr, 0xFFFFFFFF);
    write32(c, kSlcdcCr, 2);
    write32(c, kSupcMr, (read32(c, kSupcMr) & ~(3u << 4)) | kSupplyKey);
    write32(c, kPioC + kPioPuer, 0xFFFFFFFF);
    write32(c, kPioC + kPioOdr, 0xFFFFFFFF);
    write32(c, kPioC + kPioPer, 0xFFFFFFFF);
    write32(c, kSupcMr, read32(c, kSupcMr) | 0xA5020000);
    write32(c, kSupcWumr, read32(c, kSupcWumr) & ~0x8u);
    write32(c, kSupcWumr, read32(c, kSupcWumr) & 0xFFFF8FFF);
    // Clears the pin debounce that sleep() keeps, so in this state the pin wakes the core without
    // any ticks passing.
    write32(c, kSupcWumr, read32(c, kSupcWumr) & 0xFFFFF8FF);
    write32(c, kSupcWumr, read32(c, kSupcWumr) | 0x1);
    // Clears the enable bits of all sixteen inputs and leaves the transition selection in the
    // upper half alone.
    write32(c, kSupcWuir, read32(c, kSupcWuir) & 0xFFFF0000);
    write32(c, kSupcCr, kBackupModeCommand);
  }
  void pressKey(bool closed) { c.setSwitch(chip::PioC, 20, chip::PioC, 8, closed); }
  chip::Chip c;
  EventLog log;
};

TEST_F(PowerDown, SleepWakesOnAMatrixKeyWithRecordAndDisplayKept) {
  sleep();
  ASSERT_TRUE(c.coreOff());
  EXPECT_TRUE(c.lcdOn());
  c.advanceSlowClock(32768);
  EXPECT_TRUE(c.coreOff());
  pressKey(true);
  EXPECT_FALSE(c.coreOff()) << "no debounce on the wake-up inputs";
  EXPECT_EQ(log.events.back(), "reset 1");
  EXPECT_EQ(read32(c, kRstcSr) & 0x700, 0x100u);
  EXPECT_EQ(read32(c, kSupcMr) & kKeepBackupRam, kKeepBackupRam);
  EXPECT_EQ(read32(c, chip::kBackupRamBase), 0x12BC67D9u);
  EXPECT_TRUE(c.lcdOn());
}

TEST_F(PowerDown, SleepWakesOnThePinAndOnTheAlarm) {
  c.setRtcTime(0x000000);
  write32(c, kRtcTimalr, 0x00808080 | 0x000500);
  sleep();
  // The alarm is set for five minutes, or 300 seconds, after the time above. One second short of
  // it the core must still be off.
  c.advanceSlowClock(299ull * 32768);
  EXPECT_TRUE(c.coreOff());
  c.advanceSlowClock(32768);
  EXPECT_FALSE(c.coreOff());
  EXPECT_NE(read32(c, kRtcSr) & 2u, 0u) << "the alarm flag is still there after the wake-up";
  // The flag outlived the wake-up, so it is cleared before the second sleep, which is meant to end
  // by the pin.
  write32(c, kRtcSccr, 2u);
  sleep();
  c.setWakeupPin(false);
  EXPECT_TRUE(c.coreOff()) << "the sleep keeps the pin debounce of 32 ticks";
  c.advanceSlowClock(32);
  EXPECT_FALSE(c.coreOff());
}

TEST_F(PowerDown, OffStateWakesOnlyOnThePin) {
  c.setRtcTime(0x000000);
  write32(c, kRtcTimalr, 0x00808080 | 0x000001);
  off();
  ASSERT_TRUE(c.coreOff());
  EXPECT_FALSE(c.lcdOn());
  // Ten seconds take the clock well past the alarm set for the first second, so the alarm has had
  // its chance to wake the core.
  c.advanceSlowClock(10 * 32768);
  pressKey(true);
  EXPECT_TRUE(c.coreOff()) << "neither the alarm nor a matrix key";
  c.setWakeupPin(false);
  EXPECT_FALSE(c.coreOff());
  EXPECT_EQ(c.resetType(), chip::ResetType::WakeUp);
  EXPECT_EQ(read32(c, chip::kBackupRamBase), 0x12BC67D9u);
}

}  // namespace
