// Key timing against the chip model, from the sleep: taps of every length,
// contact bounce after a release and at a press, spikes, and a press at each
// step of the sleep sequence. Each case must give its digits exactly once
// and leave the board asleep with no key marked down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "at91sam7l128.h"
#include "board_harness.h"
#include "board_pins.h"
#include "chip_access.h"
#include "keyboard_state.h"

namespace {

constexpr double kTicksPerMs = 32.768;
// Keys of the cases: 53 types "5", 63 types "2" (the record's entry is 56).
constexpr int kFive = 53;
constexpr int kTwo = 63;
// Key 44 types "9"; its row is read early in the start-up scan, so a 1 ms
// closing right after a wake-up is seen.
constexpr int kNine = 44;

std::uint64_t Ticks(double ms) { return static_cast<std::uint64_t>(std::llround(ms * kTicksPerMs)); }

// A matrix contact closing or opening, in ms after the case starts.
struct Edge {
  double ms;
  int key;
  bool closed;
};

struct TimingCase {
  std::string name;
  std::vector<Edge> edges;
  // When 0 or more: key 53 closes just before this bus access, counted from
  // the first one of the sleep sequence (all interrupt sources off); the
  // case starts there and the edges follow from that moment.
  int pressAtSleepStep;
  unsigned entry;  // the game's entry afterwards
};

// A press of key for ms, starting at start.
std::vector<Edge> Press(int key, double start, double ms) {
  return {{start, key, true}, {start + ms, key, false}};
}

std::vector<Edge> Join(std::vector<Edge> a, const std::vector<Edge> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void PrintTo(const TimingCase &c, std::ostream *out) { *out << c.name; }

class KeyTiming : public ::testing::TestWithParam<TimingCase> {
 protected:
  void SetUp() override {
    board.run([] {
      WriteChip(at91::kSupcMr, at91::kSupcKey | at91::kSupcMrKeepBackupRam | at91::kSupcMrLcdInternal | 9);
    });
    board.chip.powerOn(chip::ResetType::WakeUp);
    board.setRecord(ValidRecord());
  }

  std::uint64_t Now() const { return const_cast<chip::Chip &>(board.chip).slowClockTicks(); }

  void SetKey(int key, bool closed) {
    board.setKey(key, closed);
    m_closed += closed ? 1 : -1;
  }

  void Apply() {
    if (!m_started) return;
    while (m_next < m_edges.size() && Now() >= m_t0 + Ticks(m_edges[m_next].ms)) {
      SetKey(m_edges[m_next].key, m_edges[m_next].closed);
      ++m_next;
    }
  }

  void Start() {
    m_started = true;
    m_t0 = Now();
    Apply();
  }

  // The access hook of a run: the press at a sleep step, and whether a key
  // was already down when the wake-up inputs were armed.
  void OnAccess(std::uint32_t address, bool write, std::uint32_t value) {
    // The key loop tests the alarm before it sleeps; the start-up code also
    // switches every source off, before that.
    if (!write && address == at91::kRtcSr) m_inKeyLoop = true;
    if (m_inKeyLoop && m_sleepStep < 0 && write && address == at91::kAicIdcr &&
        value == at91::kAicAllSources) {
      m_sleepStep = 0;
    }
    if (m_sleepStep >= 0) {
      if (!m_started && m_sleepStep == GetParam().pressAtSleepStep) {
        SetKey(kFive, true);
        Start();
      }
      ++m_sleepStep;
    }
    if (write && address == at91::kSupcWuir) m_downAtArming = m_closed > 0;
  }

  // Runs the firmware through every wake-up until the edges are done and the
  // board has slept for a second; fails on a run that does not end asleep.
  void RunCase() {
    const TimingCase &c = GetParam();
    m_edges = c.edges;
    std::stable_sort(m_edges.begin(), m_edges.end(),
                     [](const Edge &a, const Edge &b) { return a.ms < b.ms; });
    double last = 0;
    for (const Edge &e : m_edges) last = std::max(last, e.ms);
    if (c.pressAtSleepStep < 0) {
      ASSERT_EQ(board.runMain().end, RunEnd::CoreOffBackup);
      Start();
    }
    for (int run = 0; run < 20; ++run) {
      while (board.chip.coreOff()) {
        if (m_started && m_next == m_edges.size() && Now() >= m_t0 + Ticks(last + 1000)) return;
        if (m_started && Now() > m_t0 + Ticks(last + 60000)) FAIL() << "never woke";
        board.chip.advanceSlowClock(1);
        Apply();
      }
      ASSERT_EQ(board.chip.resetType(), chip::ResetType::WakeUp);
      m_sleepStep = -1;
      m_inKeyLoop = false;
      m_downAtArming = false;
      const std::uint64_t limit = Now() + Ticks(last + 3000);
      const RunResult result = board.runMainStepped(
          [&] {
            Apply();

            if (Now() > limit) throw host_chip::Stalled("still awake three seconds after the last edge");
          },
          [&](std::uint32_t address, bool write, std::uint32_t value) {
            OnAccess(address, write, value);
          });
      ASSERT_EQ(result.end, RunEnd::CoreOffBackup) << result.stalled;
      EXPECT_EQ(System.KeysDown, 0u) << "asleep with a key marked down";
      // The wake-up inputs wake on a transition: a key that was already down
      // when they were armed never wakes the board.
      ASSERT_FALSE(m_downAtArming && m_closed > 0)
          << "asleep with a key down since before the wake-up inputs were armed";
      if (!m_started) {  // the step lies past the sequence: press in the sleep
        SetKey(kFive, true);
        Start();
      }
    }
    FAIL() << "more than 20 wake-ups";
  }

  Board board;

 private:
  std::vector<Edge> m_edges;
  std::size_t m_next = 0;
  bool m_started = false;
  std::uint64_t m_t0 = 0;
  int m_closed = 0;
  int m_sleepStep = -1;
  bool m_inKeyLoop = false;
  bool m_downAtArming = false;
};

TEST_P(KeyTiming, EachPressCountsOnceAndTheBoardSleepsAfterwards) {
  RunCase();
  EXPECT_EQ(board.record().userentry, GetParam().entry);
}

std::vector<TimingCase> Cases() {
  std::vector<TimingCase> cases;
  // A tap of each length, then the same key again: two digits. A 1.5 ms tap
  // from the sleep is released inside the start-up scan, after its row was
  // read.
  for (double ms : {1.5, 2.0, 5.0, 30.0, 200.0, 1500.0}) {
    cases.push_back({"Tap" + std::to_string(static_cast<int>(ms * 10)) + "tenthsMsThenAgain",
                     Join(Press(kFive, 0, ms), Press(kFive, ms + 300, 100)), -1, 56'55});
  }
  // Two presses 40 ms apart are two presses.
  cases.push_back({"TwoPressesFortyMsApart", Join(Press(kFive, 0, 60), Press(kFive, 100, 60)), -1, 56'55});
  // The contact closes again for a while after its release: bounce.
  for (double after : {5.0, 10.0, 15.0, 20.0}) {
    for (double ms : {0.1, 1.0, 2.0}) {
      cases.push_back({"RecloseAt" + std::to_string(static_cast<int>(after)) + "MsFor" +
                           std::to_string(static_cast<int>(ms * 10)) + "tenthsMs",
                       Join(Press(kNine, 0, 100), Press(kNine, 100 + after, ms)), -1, 569});
    }
  }
  // Bounce at the press: 0.3 ms closed, 0.3 ms open, five times, then held.
  {
    std::vector<Edge> bounce;
    for (int i = 0; i < 5; ++i) bounce = Join(bounce, Press(kFive, 0.6 * i, 0.3));
    cases.push_back({"BounceAtThePress", Join(bounce, Press(kFive, 3, 100)), -1, 565});
  }
  // A 0.1 ms spike on another key while one is held.
  cases.push_back({"SpikeWhileAKeyIsHeld", Join(Press(kFive, 0, 200), Press(kTwo, 50, 0.1)), -1, 565});
  // A second key pressed while the first is held.
  cases.push_back({"SecondKeyWhileTheFirstIsHeld", Join(Press(kFive, 0, 200), Press(kTwo, 50, 50)), -1, 5652});
  // A press at each step of the sleep sequence, held for 100 ms.
  for (int step = 0; step < 30; ++step) {
    cases.push_back({"PressAtSleepStep" + std::to_string(step), {{100, kFive, false}}, step, 565});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyTiming, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TimingCase> &param) { return param.param.name; });

}  // namespace
