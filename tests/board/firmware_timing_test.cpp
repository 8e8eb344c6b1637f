// The firmware's key timing and start paths on the real image in the
// emulated board: taps of every length, recloses after a release, spikes, a
// press at each step of the sleep sequence; power-up, wake-up reset and ON
// from the off state, each showing the game, arming the switch-off and
// switching the board off when it is left alone. Each key must count exactly
// once, and the board must fall asleep afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "at91sam7l128.h"
#include "bench_server.h"
#include "board_fixture.h"
#include "lcd_decode.h"

namespace {

constexpr int kFive = 53;  // types "5"
constexpr int kNine = 44;  // types "9"
constexpr int kTwo = 63;   // types "2", in the column of kFive
constexpr int kOn = 71;
constexpr uint64_t kSecond = chip::kSlowClockHz;
constexpr uint64_t kMinute = 60 * kSecond;

uint64_t Ticks(double ms) {
  return std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(ms * chip::kSlowClockHz / 1000.0)));
}

LcdRows Display(board::Board &b) {
  LcdRows rows{};
  board::BoardLcdRows(b.chip(), rows.data());
  return rows;
}

// Runs until the core is off (asleep or switched off), at most limit ticks.
bool RunUntilCoreOff(board::Board &b, uint64_t limit) {
  const uint64_t end = b.now() + limit;
  while (!b.chip().coreOff()) {
    if (b.faulted() || b.now() >= end) return false;
    b.runFor(1);
  }
  return true;
}

// Both the sleep and the off state unpower the core; the sleep keeps the
// display lit.
bool Asleep(board::Board &b) { return b.chip().coreOff() && b.chip().lcdOn(); }
bool SwitchedOff(board::Board &b) { return b.chip().coreOff() && !b.chip().lcdOn(); }

// ------------------------------------------------------------ key timing

struct Edge {
  double ms;
  int key;
  bool closed;
};

struct TimingCase {
  std::string name;
  std::vector<Edge> edges;
  // When 0 or more: key 53 closes at this peripheral write of the first
  // sleep sequence (counted from its "all interrupt sources off") and the
  // edges follow from that moment.
  int pressAtSleepWrite;
  std::string number;  // the number line afterwards
};

void PrintTo(const TimingCase &c, std::ostream *out) { *out << c.name; }

std::vector<Edge> Press(int key, double start, double ms) { return {{start, key, true}, {start + ms, key, false}}; }

std::vector<Edge> Join(std::vector<Edge> a, const std::vector<Edge> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class FirmwareKeyTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(FirmwareKeyTiming, EachPressCountsOnceAndTheBoardSleepsAfterwards) {
  const board::FirmwareImage *image = board_test::RealImage();
  ASSERT_NE(image, nullptr);
  const TimingCase &c = GetParam();
  board::Board b(*image, board::BoardConfig{});
  std::vector<Edge> edges = c.edges;
  std::stable_sort(edges.begin(), edges.end(), [](const Edge &x, const Edge &y) { return x.ms < y.ms; });

  uint64_t t0 = 0;
  bool started = false;
  int allOff = 0;  // the first is the start-up code's, the second the sleep's
  int step = -1;
  if (c.pressAtSleepWrite >= 0) {
    b.setWriteFilter([&](uint32_t address, uint32_t value) {
      if (address == at91::kAicIdcr && value == at91::kAicAllSources && ++allOff == 2) step = 0;
      if (step >= 0 && !started && step++ == c.pressAtSleepWrite) {
        b.setKey(kFive, true);
        t0 = b.now();
        started = true;
      }
      return true;
    });
  }
  b.powerUp();
  const uint64_t startLimit = b.now() + 2 * kSecond;
  while (!started && !b.chip().coreOff() && !b.faulted() && b.now() < startLimit) b.runFor(1);
  ASSERT_TRUE(started || b.chip().coreOff()) << "no sleep after the power-up: " << board::boardModeName(b.mode());
  if (!started) {
    if (c.pressAtSleepWrite >= 0) b.setKey(kFive, true);  // the step lies past the sequence
    t0 = b.now();
    started = true;
  }
  double last = 0;
  for (const Edge &e : edges) last = std::max(last, e.ms);
  std::size_t next = 0;
  while (next < edges.size()) {
    while (next < edges.size() && b.now() >= t0 + Ticks(edges[next].ms)) {
      b.setKey(edges[next].key, edges[next].closed);
      ++next;
    }
    b.runFor(1);
    ASSERT_FALSE(b.faulted()) << b.faultReport();
  }
  b.runFor(Ticks(1000));
  ASSERT_TRUE(RunUntilCoreOff(b, 3 * kSecond)) << "still awake three seconds after the last edge";
  EXPECT_TRUE(Asleep(b));
  const LcdRows rows = Display(b);
  EXPECT_EQ(DecodeTextLine(rows), "Number?") << board_test::Describe(rows);
  EXPECT_EQ(DecodeNumberLine(rows), c.number) << board_test::Describe(rows);
}

std::vector<TimingCase> TimingCases() {
  std::vector<TimingCase> cases;
  // A tap of each length, then the same key again: two digits. The short
  // ones are released inside the start-up after the wake-up.
  for (double ms : {1.5, 2.0, 5.0, 30.0, 200.0, 1500.0}) {
    cases.push_back({"Tap" + std::to_string(static_cast<int>(ms * 10)) + "tenthsMsThenAgain",
                     Join(Press(kFive, 0, ms), Press(kFive, ms + 300, 100)), -1, "55"});
  }
  cases.push_back({"TwoPressesFortyMsApart", Join(Press(kFive, 0, 60), Press(kFive, 100, 60)), -1, "55"});
  // The contact closes again for a while after its release: bounce.
  for (double after : {5.0, 10.0, 15.0, 20.0}) {
    for (double ms : {0.1, 1.0, 2.0}) {
      cases.push_back({"RecloseAt" + std::to_string(static_cast<int>(after)) + "MsFor" +
                           std::to_string(static_cast<int>(ms * 10)) + "tenthsMs",
                       Join(Press(kNine, 0, 100), Press(kNine, 100 + after, ms)), -1, "9"});
    }
  }
  {
    std::vector<Edge> bounce;
    for (int i = 0; i < 5; ++i) bounce = Join(bounce, Press(kFive, 0.6 * i, 0.3));
    cases.push_back({"BounceAtThePress", Join(bounce, Press(kFive, 3, 100)), -1, "5"});
  }
  cases.push_back({"SpikeFromTheSleep", Press(kFive, 0, 0.1), -1, "0"});
  cases.push_back({"SpikeWhileAKeyIsHeld", Join(Press(kFive, 0, 200), Press(kNine, 50, 0.1)), -1, "5"});
  cases.push_back({"SecondKeyWhileTheFirstIsHeld", Join(Press(kFive, 0, 200), Press(kNine, 50, 50)), -1, "59"});
  // In the held key's column the lines do not move: the slow scan of a held
  // key finds the second key, and the release of the first while the second
  // is still down.
  cases.push_back({"SecondKeyInTheColumnOfTheHeldKey", Join(Press(kFive, 0, 400), Press(kTwo, 150, 100)), -1, "52"});
  cases.push_back({"FirstKeyLetGoWhileASecondInItsColumnIsHeld",
                   Join(Press(kFive, 0, 300), Join(Press(kTwo, 150, 400), Press(kFive, 700, 100))), -1, "525"});
  // A press at each write of the sleep sequence, held for 100 ms.
  for (int step = 0; step < 24; ++step) {
    cases.push_back({"PressAtSleepWrite" + std::to_string(step), {{100, kFive, false}}, step, "5"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, FirmwareKeyTiming, ::testing::ValuesIn(TimingCases()),
                         [](const ::testing::TestParamInfo<TimingCase> &param) { return param.param.name; });

// The sleep's last look at the lines comes after the wake-up inputs are
// armed, so a key that goes down between that look and the write that
// switches the core off (30 master cycles, 16 us at the base clock of
// 1.9 MHz) is a
// transition after arming: it wakes the board as it goes off. Where the
// chip detects transitions only from the moment the core is off, that key is
// lost: the firmware cannot close the window, only keep it short.
struct SleepWindowCase {
  const char *name;
  chip::WakeupDetection detection;
  const char *number;
};

class FirmwareSleepWindow : public ::testing::TestWithParam<SleepWindowCase> {};

TEST_P(FirmwareSleepWindow, AKeyPressedAtTheWriteThatSwitchesTheCoreOff) {
  const board::FirmwareImage *image = board_test::RealImage();
  ASSERT_NE(image, nullptr);
  board::BoardConfig config;
  config.wakeupDetection = GetParam().detection;
  board::Board b(*image, config);
  bool pressed = false;
  b.setWriteFilter([&](uint32_t address, uint32_t value) {
    if (!pressed && address == at91::kSupcCr && value == at91::kSupcCoreOff && b.now() > 0) {
      b.setKey(kFive, true);
      pressed = true;
    }
    return true;
  });
  b.powerUp();
  while (!pressed && !b.faulted() && b.now() < 2 * kSecond) b.runFor(1);
  ASSERT_TRUE(pressed);
  b.runFor(Ticks(100));
  b.setKey(kFive, false);
  ASSERT_TRUE(RunUntilCoreOff(b, 3 * kSecond));
  const LcdRows rows = Display(b);
  EXPECT_EQ(DecodeNumberLine(rows), GetParam().number) << board_test::Describe(rows);
}

INSTANTIATE_TEST_SUITE_P(Readings, FirmwareSleepWindow,
                         ::testing::Values(SleepWindowCase{"FromArming", chip::WakeupDetection::FromArming, "5"},
                                           SleepWindowCase{"FromBackupEntry", chip::WakeupDetection::FromBackupEntry,
                                                           "0"}),
                         [](const ::testing::TestParamInfo<SleepWindowCase> &param) { return param.param.name; });

// ------------------------------------------------------------ start paths

enum class Start { PowerUp, WakeUp, OnFromOff };

struct StartCase {
  std::string name;
  Start start;
  std::string number;  // the kept game's number line after the start
};

void PrintTo(const StartCase &c, std::ostream *out) { *out << c.name; }

void Tap(board::Board &b, int key) {
  b.setKey(key, true);
  b.runFor(Ticks(100));
  b.setKey(key, false);
}

class FirmwareStartPath : public ::testing::TestWithParam<StartCase> {};

// After the start: the game on the display (redrawn after power-up and ON
// from off, when the display memory was not kept), the switch-off armed,
// and, left alone, the board switched off within five minutes and a bit.
TEST_P(FirmwareStartPath, ShowsTheGameArmsTheSwitchOffAndSwitchesOffWhenLeftAlone) {
  const board::FirmwareImage *image = board_test::RealImage();
  ASSERT_NE(image, nullptr);
  const StartCase &c = GetParam();
  board::Board b(*image, board::BoardConfig{});
  // The alarm as the firmware last wrote it (the RTC cannot be read while
  // the core is off).
  uint32_t alarm = 0;
  b.setWriteFilter([&alarm](uint32_t address, uint32_t value) {
    if (address == at91::kRtcTimalr) alarm = value;
    return true;
  });
  b.powerUp();
  ASSERT_TRUE(RunUntilCoreOff(b, 2 * kSecond));
  if (c.start != Start::PowerUp) {
    Tap(b, kFive);
    ASSERT_TRUE(RunUntilCoreOff(b, 2 * kSecond));
  }
  if (c.start == Start::OnFromOff) {
    b.runFor(6 * kMinute);
    ASSERT_TRUE(SwitchedOff(b)) << "not switched off five minutes after the key";
    alarm = 0;
    Tap(b, kOn);
    ASSERT_TRUE(RunUntilCoreOff(b, 2 * kSecond));
  }
  ASSERT_TRUE(Asleep(b));
  const LcdRows rows = Display(b);
  EXPECT_EQ(DecodeTextLine(rows), "Number?") << board_test::Describe(rows);
  EXPECT_EQ(DecodeNumberLine(rows), c.number) << board_test::Describe(rows);
  EXPECT_EQ(alarm & at91::kRtcAlarmEnables, at91::kRtcAlarmEnables) << "switch-off alarm not armed";

  b.runFor(5 * kMinute + 10 * kSecond);
  EXPECT_TRUE(SwitchedOff(b)) << "left alone, the board did not switch itself off";
  EXPECT_FALSE(b.faulted()) << b.faultReport();
}

INSTANTIATE_TEST_SUITE_P(Starts, FirmwareStartPath,
                         ::testing::Values(StartCase{"PowerUp", Start::PowerUp, "0"},
                                           StartCase{"WakeUpByAKey", Start::WakeUp, "5"},
                                           StartCase{"OnFromTheOffState", Start::OnFromOff, "5"}),
                         [](const ::testing::TestParamInfo<StartCase> &param) { return param.param.name; });

}  // namespace
