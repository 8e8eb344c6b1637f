// Power paths of the real image on the board: power-up, wake-up without a
// key, the battery test, the five-minute switch-off and ON from off, and a
// watchdog time-out. Virtual time makes the long waits cheap.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board_fixture.h"
#include "board_record.h"

namespace {

using board_test::BoardDriver;
using board_test::ReadBoardRecord;
using board_test::RealImage;

constexpr uint32_t kLcdMemoryStart = 0xFFFB4200, kLcdMemoryEnd = 0xFFFB4250;
constexpr uint32_t kWatchdogControl = 0xFFFFFD50;

// The firmware's off state: the core unpowered (backup mode, only the ON
// key's wake-up pin armed) and the display dark.
bool SwitchedOff(const board::Board &board) {
  const board::BoardMode mode = board.mode();
  return (mode == board::BoardMode::Backup || mode == board::BoardMode::Off) && !board.chip().lcdOn();
}

TEST(BoardPower, PowerUpStartsAFreshGameWithAValidRecord) {
  const board::FirmwareImage *image = RealImage();
  ASSERT_NE(image, nullptr);
  BoardDriver driver(*image);
  driver.lcd();
  const board_test::BoardRecord record = ReadBoardRecord(driver.board().chip());
  EXPECT_EQ(record.marker, board_test::kValidMarker);
  EXPECT_LE(record.targetNumber, 9999u);
  EXPECT_EQ(record.userentry, 0u);
  EXPECT_EQ(record.state, 0) << "StateEntry";
  EXPECT_TRUE(driver.board().chip().lcdOn());
}

// A wake-up reset that no key caused: the record is kept and the display,
// left on through the sleep, is not drawn again.
TEST(BoardPower, WakeUpWithoutAKeyKeepsTheRecordAndDoesNotRedraw) {
  const board::FirmwareImage *image = RealImage();
  ASSERT_NE(image, nullptr);
  BoardDriver driver(*image);
  driver.lcd();
  const board_test::BoardRecord before = ReadBoardRecord(driver.board().chip());
  const LcdRows shown = driver.lcd();
  unsigned lcdWrites = 0;
  driver.board().chip().setTrace([&](const chip::Access &a) {
    if (a.write && a.address >= kLcdMemoryStart && a.address < kLcdMemoryEnd) ++lcdWrites;
  });
  driver.board().injectReset(chip::ResetType::WakeUp);
  const LcdRows after = driver.lcd();
  driver.board().chip().setTrace(nullptr);
  EXPECT_EQ(lcdWrites, 0u);
  EXPECT_EQ(after, shown) << board_test::Describe(after);
  const board_test::BoardRecord kept = ReadBoardRecord(driver.board().chip());
  EXPECT_EQ(kept.marker, board_test::kValidMarker);
  EXPECT_EQ(kept.targetNumber, before.targetNumber);
  EXPECT_EQ(driver.board().mode(), board::BoardMode::Backup);
}

// The battery test reads the lowest supply-monitor threshold (2.1-2.5 V)
// that the supply lies below: below 2.2 V (reading 21) the board switches
// off at once; below 2.4 V the start counts towards the low-battery flag.
struct BatteryCase {
  const char *name;
  int millivolts;
  bool switchesOff;
  int32_t lowPowerCount;
};

class BoardBattery : public ::testing::TestWithParam<BatteryCase> {};

TEST_P(BoardBattery, StartFollowsTheSupply) {
  const board::FirmwareImage *image = RealImage();
  ASSERT_NE(image, nullptr);
  board::BoardConfig config;
  config.supplyMillivolts = GetParam().millivolts;
  BoardDriver driver(*image, config);
  const LcdRows rows = driver.lcd();
  if (GetParam().switchesOff) {
    EXPECT_TRUE(SwitchedOff(driver.board())) << board::boardModeName(driver.board().mode());
    EXPECT_EQ(rows, LcdRows{}) << "a dark display";
    return;
  }
  EXPECT_EQ(DecodeTextLine(rows), "Number?") << board_test::Describe(rows);
  EXPECT_EQ(ReadBoardRecord(driver.board().chip()).lowPowerCount, GetParam().lowPowerCount);
}

const BatteryCase kBatteryCases[] = {
    {"fresh_3v0", 3000, false, 0},
    {"good_2v45", 2450, false, 0},
    {"low_2v2", 2200, false, 1},
    {"low_2v15", 2150, false, 1},
    {"flat_2v05", 2050, true, 0},
    {"flat_1v8", 1800, true, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, BoardBattery, ::testing::ValuesIn(kBatteryCases),
                         [](const auto &test) { return std::string(test.param.name); });

TEST(BoardPower, LowBatteryFlagSetAfterAHundredAndOneStartsInARow) {
  const board::FirmwareImage *image = RealImage();
  ASSERT_NE(image, nullptr);
  board::BoardConfig config;
  config.supplyMillivolts = 2200;
  BoardDriver driver(*image, config);
  driver.lcd();
  for (int start = 2; start <= 100; ++start) {
    driver.board().injectReset(chip::ResetType::WakeUp);
    driver.lcd();
  }
  EXPECT_EQ(ReadBoardRecord(driver.board().chip()).lowPower, 0);
  EXPECT_EQ(ReadBoardRecord(driver.board().chip()).lowPowerCount, 100);
  driver.board().injectReset(chip::ResetType::WakeUp);
  driver.lcd();
  EXPECT_EQ(ReadBoardRecord(driver.board().chip()).lowPower, 1);
  EXPECT_EQ(ReadBoardRecord(driver.board().chip()).lowPowerCount, 0);
}

// Five minutes after the last key the RTC alarm ends in the off state; the
// ON key wakes the board from there with the game kept in backup RAM and
// drawn again on the display that was dark.
TEST(BoardPower, SwitchesOffAfterFiveMinutesAndOnBringsTheGameBack) {
  const board::FirmwareImage *image = RealImage();
  ASSERT_NE(image, nullptr);
  BoardDriver driver(*image);
  ASSERT_TRUE(driver.send(std::string{62, 63}));  // "12"
  ASSERT_EQ(driver.number(), "12");
  ASSERT_TRUE(driver.wait(295 * 1000));
  driver.lcd();
  EXPECT_EQ(driver.board().mode(), board::BoardMode::Backup) << "still asleep";
  EXPECT_TRUE(driver.board().chip().lcdOn()) << "display still on";
  ASSERT_TRUE(driver.wait(10 * 1000));
  const LcdRows dark = driver.lcd();
  EXPECT_TRUE(SwitchedOff(driver.board())) << board::boardModeName(driver.board().mode());
  EXPECT_EQ(dark, LcdRows{}) << board_test::Describe(dark);
  // The power report counts the five minutes as asleep and the rest as
  // switched off, though the chip is in backup mode for both.
  const board::PowerStats stats = driver.board().powerStats();
  const double asleep = static_cast<double>(stats.asleep.total()) / chip::kSlowClockHz;
  const double off = static_cast<double>(stats.switchedOff.total()) / chip::kSlowClockHz;
  EXPECT_GT(asleep, 299.0);
  EXPECT_LT(asleep, 300.5);
  EXPECT_GT(off, 4.5);
  EXPECT_LT(off, 5.5);
  EXPECT_EQ(stats.asleep.off + stats.switchedOff.off, 0u) << "this firmware never uses off mode";

  ASSERT_TRUE(driver.key(71));
  const LcdRows rows = driver.lcd();
  EXPECT_EQ(DecodeTextLine(rows), "Number?") << board_test::Describe(rows) << driver.board().faultReport();
  EXPECT_EQ(DecodeNumberLine(rows), "12") << board_test::Describe(rows);
  EXPECT_TRUE(driver.board().chip().lcdOn());
}

// A key held for seconds keeps the board awake and idle; the main loop
// restarts the watchdog on every round. With those restarts dropped (a
// fault injected at the bus) the 2-second watchdog resets the chip.
TEST(BoardPower, WatchdogResetsTheChipWhenItsRestartsNeverArrive) {
  const board::FirmwareImage *image = RealImage();
  ASSERT_NE(image, nullptr);
  for (bool dropRestarts : {false, true}) {
    BoardDriver driver(*image);
    driver.lcd();
    if (dropRestarts) {
      driver.board().setWriteFilter([](uint32_t address, uint32_t) { return address != kWatchdogControl; });
    }
    driver.board().setKey(62, true);
    driver.board().runFor(board::ticksFromMs(5000));
    driver.board().setKey(62, false);
    driver.board().runFor(board::ticksFromMs(200));
    const board::PowerStats stats = driver.board().powerStats();
    const auto resets = stats.resets.find("watchdog");
    const unsigned watchdogResets = resets == stats.resets.end() ? 0 : resets->second;
    if (!dropRestarts) {
      EXPECT_EQ(watchdogResets, 0u) << "a held key alone must not starve the watchdog";
      ASSERT_TRUE(stats.longestWatchdogGapTicks.has_value());
      EXPECT_LT(*stats.longestWatchdogGapTicks, board::ticksFromMs(2000));
    } else {
      EXPECT_GE(watchdogResets, 1u);
      EXPECT_EQ(ReadBoardRecord(driver.board().chip()).marker, board_test::kValidMarker) << "the record survives";
    }
  }
}

}  // namespace

namespace {

// A small image: key 11's row (PIOC line 0) driven low, wake-up input 7 (its
// column, PIOC line 7) armed for a high-to-low transition, then backup mode.
// Every wake-up reset runs it again.
const std::vector<uint32_t> kArmInputSevenAndSleep = {
    0xE59F0034, 0xE3A01010, 0xE5801000,              // PMC PCER: the PIOC clock
    0xE59F002C, 0xE3A01001, 0xE5801000, 0xE5801010,  // PIOC PER, OER line 0
    0xE5801034,                                      // PIOC CODR: line 0 low
    0xE59F001C, 0xE3A01080, 0xE5801000,              // SUPC WUIR: input 7, high-to-low
    0xE59F0014, 0xE59F1014, 0xE5801000,              // SUPC CR: 0xA5000004
    0xEAFFFFFE, 0xFFFFFC10, 0xFFFFF800, 0xFFFFFD20, 0xFFFFFD10, 0xA5000004};

struct HeldKeyCase {
  const char *name;
  bool downBeforeArming;
  uint64_t wakeups;  // over a second held, a release and a second press
};

class WakeupOnTransition : public ::testing::TestWithParam<HeldKeyCase> {};

TEST_P(WakeupOnTransition, AKeyHeldASecondWakesOnceNotOncePerTick) {
  std::vector<uint8_t> flash(kArmInputSevenAndSleep.size() * 4);
  std::memcpy(flash.data(), kArmInputSevenAndSleep.data(), flash.size());
  const board::FirmwareImage image = board::FirmwareImage::fromFlash(flash);
  board::Board board(image, {});
  if (GetParam().downBeforeArming) board.setKey(11, true);
  board.powerUp();
  board.runFor(board::ticksFromMs(10));
  ASSERT_EQ(board.mode(), board::BoardMode::Backup);
  board.setKey(11, true);
  board.runFor(chip::kSlowClockHz);
  const auto wakeups = [&board] {
    const auto stats = board.powerStats();
    const auto it = stats.resets.find("wake-up");
    return it == stats.resets.end() ? uint64_t{0} : uint64_t{it->second};
  };
  EXPECT_EQ(wakeups(), GetParam().downBeforeArming ? 0u : 1u) << "while held";
  board.setKey(11, false);
  board.runFor(board::ticksFromMs(100));
  board.setKey(11, true);
  board.runFor(board::ticksFromMs(100));
  EXPECT_EQ(wakeups(), GetParam().wakeups);
  EXPECT_EQ(board.mode(), board::BoardMode::Backup);
  EXPECT_FALSE(board.faulted()) << board.faultReport();
}

INSTANTIATE_TEST_SUITE_P(Keys, WakeupOnTransition,
                         ::testing::Values(HeldKeyCase{"pressed_in_the_sleep", false, 2},
                                           HeldKeyCase{"down_before_the_inputs_were_armed", true, 1}),
                         [](const auto &test) { return std::string(test.param.name); });

}  // namespace
