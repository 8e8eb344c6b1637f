// Every way the board starts: power-up, a wake-up reset from the sleep with
// the switch-off alarm armed or not, and ON from the off state. Each start
// that leaves the display on must show the game, arm the switch-off alarm
// unless it is armed already, touch the RTC only once its supply is on, and
// switch the board off by itself when it is left alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "at91sam7l128.h"
#include "board_harness.h"
#include "chip_access.h"
#include "graphics.h"
#include "main.h"

namespace {

constexpr std::uint64_t kSecond = 32768;
constexpr std::uint32_t kArmedAlarm = 0x00808080 | 0x000300;  // 00:03:00

enum class Start { PowerUp, WakeUpArmed, WakeUpUnarmed, OnFromOff };

struct StartCase {
  std::string name;
  Start start;
  bool redraw;       // the display memory is written from the record
  bool keepsAlarm;   // the alarm the board had stays as it was
};

void PrintTo(const StartCase &c, std::ostream *out) { *out << c.name; }

bool RtcWord(std::uint32_t address) { return address >= at91::kRtcBase && address < at91::kRtcBase + 0x30; }

class StartPath : public ::testing::TestWithParam<StartCase> {
 protected:
  // The chip just before main runs, for the case's start.
  void Prepare() {
    board.chip.setRtcTime(0);
    switch (GetParam().start) {
      case Start::PowerUp:
        board.setRecord(ValidRecord());
        break;
      case Start::WakeUpArmed:
      case Start::WakeUpUnarmed:
        board.run([] {
          WriteChip(at91::kSupcMr, at91::kSupcKey | at91::kSupcMrKeepBackupRam | at91::kSupcMrRtcOn |
                                       at91::kSupcMrLcdInternal | 9);
        });
        if (GetParam().start == Start::WakeUpArmed) {
          board.run([] { WriteChip(at91::kRtcTimalr, kArmedAlarm); });
        }
        board.chip.powerOn(chip::ResetType::WakeUp);
        board.setRecord(ValidRecord());
        break;
      case Start::OnFromOff:
        board.run([] {
          WriteChip(at91::kSupcMr, at91::kSupcKey | at91::kSupcMrKeepBackupRam | at91::kSupcMrRtcOn |
                                       at91::kSupcMrLcdInternal | 9);
        });
        board.chip.powerOn(chip::ResetType::WakeUp);
        board.setRecord(ValidRecord());
        BaseCpuSpeed = RealCpuSpeed = CpuSpeed = kBaseCpuHz;
        board.run([] { TurnCalcOff(); });
        ASSERT_TRUE(board.chip.coreOff());
        board.chip.setWakeupPin(false);
        board.chip.advanceSlowClock(kSecond / 100);
        board.chip.setWakeupPin(true);
        ASSERT_FALSE(board.chip.coreOff());
        break;
    }
    // What the display memory holds is not the game's picture: only a
    // redraw puts it there.
    board.run([] {
      for (std::uint32_t w = 0; w < 2 * kLcdCommons; ++w) WriteChip(at91::kSlcdcMem + 4 * w, 0x5A5A5A5Au);
    });
    std::memcpy(m_before, board.chip.lcdDisplayMemory(), sizeof m_before);
    m_alarmBefore = AlarmWord();
  }

  std::uint32_t AlarmWord() {
    std::uint32_t word = 0;
    board.run([&] { word = ReadChip(at91::kRtcTimalr); });
    return word;
  }

  Board board;
  std::uint64_t m_before[kLcdCommons] = {};
  std::uint32_t m_alarmBefore = 0;
};

TEST_P(StartPath, ShowsTheGameArmsTheSwitchOffAndSwitchesOffWhenLeftAlone) {
  const StartCase &c = GetParam();
  Prepare();
  board.startTrace();
  ASSERT_EQ(board.runMain().end, RunEnd::CoreOffBackup);
  board.stopTrace();
  ASSERT_TRUE(board.chip.lcdOn());

  // The display shows the game exactly as it draws itself, or kept what it
  // had when its picture survived.
  std::uint64_t drawn[kLcdCommons];
  std::memset(LcdMemory, 0, sizeof LcdMemory);
  updatescreen(&TheApplication);
  std::memcpy(drawn, LcdMemory, sizeof drawn);
  const std::uint64_t *shown = board.chip.lcdDisplayMemory();
  if (c.redraw) {
    EXPECT_EQ(std::memcmp(shown, drawn, sizeof drawn), 0) << "display not redrawn";
  } else {
    EXPECT_EQ(std::memcmp(shown, m_before, sizeof m_before), 0) << "display redrawn";
  }

  // The RTC is touched only after its supply was switched on and reported.
  bool rtcOn = false;
  bool rtcReported = false;
  for (const chip::Access &a : board.trace) {
    if (a.write && a.address == at91::kSupcMr && (a.value & at91::kSupcMrRtcOn) != 0) rtcOn = true;
    if (!a.write && a.address == at91::kSupcSr && rtcOn && (a.value & at91::kSupcSrRtcPowered) != 0) {
      rtcReported = true;
    }
    if (RtcWord(a.address) && !(rtcOn && rtcReported)) {
      ADD_FAILURE() << "RTC used before its supply was on: " << AccessText(a);
      break;
    }
  }

  // The core is off now (it reads 0): the alarm is what was last written.
  std::uint32_t alarm = m_alarmBefore;
  for (const chip::Access &a : board.trace) {
    if (a.write && a.address == at91::kRtcTimalr) alarm = a.value;
  }
  EXPECT_EQ(alarm & at91::kRtcAlarmEnables, at91::kRtcAlarmEnables) << "switch-off alarm not armed";
  if (c.keepsAlarm) {
    EXPECT_EQ(alarm, m_alarmBefore);
  }

  // Left alone, the alarm wakes the board within five minutes and it
  // switches itself off: display dark.
  std::uint64_t waited = 0;
  while (board.chip.coreOff() && waited < 6 * 60 * kSecond) {
    board.chip.advanceSlowClock(kSecond);
    waited += kSecond;
  }
  ASSERT_FALSE(board.chip.coreOff()) << "still asleep six minutes after the start";
  EXPECT_EQ(board.runMain().end, RunEnd::CoreOffBackup);
  EXPECT_FALSE(board.chip.lcdOn());
}

INSTANTIATE_TEST_SUITE_P(
    Starts, StartPath,
    ::testing::Values(StartCase{"PowerUp", Start::PowerUp, true, false},
                      StartCase{"WakeUpWithTheAlarmArmed", Start::WakeUpArmed, false, true},
                      StartCase{"WakeUpWithoutAlarm", Start::WakeUpUnarmed, false, false},
                      StartCase{"OnFromTheOffState", Start::OnFromOff, true, false}),
    [](const ::testing::TestParamInfo<StartCase> &param) { return param.param.name; });

}  // namespace
