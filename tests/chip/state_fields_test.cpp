// The state lists of the peripherals (stateFields): each one covers every
// member of its class, so a member added without being listed is caught
// here instead of being lost by a snapshot; and the chip's state reads back
// as it was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>
#include <type_traits>
#include <vector>

#include "chip.h"
#include "chip_registers.h"
#include "debug_unit.h"
#include "interrupt_controller.h"
#include "interval_timer.h"
#include "lcd_controller.h"
#include "memory_controller.h"
#include "pin_network.h"
#include "pio_controller.h"
#include "power_manager.h"
#include "real_time_clock.h"
#include "reset_controller.h"
#include "supply_controller.h"
#include "timer_block.h"
#include "timer_counter.h"
#include "wakeup_detector.h"
#include "watchdog.h"

namespace {

struct Span {
  size_t begin, end, align;
};

// Where each listed member lies in the object. The members not listed show
// as gaps that padding cannot explain: a member begins where the one before
// it ends, rounded up to its own alignment, and the last one ends where the
// object does, rounded up to the object's alignment.
template <class T>
std::string uncovered(T &object) {
  std::vector<Span> spans;
  const auto *base = reinterpret_cast<const unsigned char *>(&object);
  auto add = [&](auto &field) {
    const auto at = static_cast<size_t>(reinterpret_cast<const unsigned char *>(&field) - base);
    spans.push_back(Span{at, at + sizeof field, alignof(std::remove_reference_t<decltype(field)>)});
  };
  object.stateFields([&](auto &&...fields) { (add(chip::fieldOf(fields)), ...); });
  std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.begin < b.begin; });
  auto roundUp = [](size_t at, size_t align) { return (at + align - 1) / align * align; };
  size_t at = std::is_polymorphic_v<T> ? sizeof(void *) : 0;  // the vtable pointer
  for (const Span &s : spans) {
    if (s.begin != roundUp(at, s.align)) {
      return "bytes " + std::to_string(at) + " to " + std::to_string(s.begin) + " are in no listed member";
    }
    at = s.end;
  }
  if (roundUp(at, alignof(T)) != sizeof(T)) {
    return "bytes " + std::to_string(at) + " to " + std::to_string(sizeof(T)) + " are in no listed member";
  }
  return "";
}

TEST(StateFields, EveryPeripheralListsEveryMember) {
  chip::DebugUnit dbgu;
  chip::InterruptController aic;
  chip::IntervalTimer pit;
  chip::LcdController slcdc;
  chip::MemoryController mc;
  chip::PinNetwork pins;
  chip::PioController pio(26);
  chip::PowerManager pmc;
  chip::RealTimeClock rtc;
  chip::ResetController rstc;
  chip::SupplyController supc;
  chip::TimerBlock timers;
  chip::TimerChannel channel;
  chip::WakeupDetector wakeup;
  chip::Watchdog wdt;
  EXPECT_EQ(uncovered(dbgu), "") << "debug unit";
  EXPECT_EQ(uncovered(aic), "") << "interrupt controller";
  EXPECT_EQ(uncovered(pit), "") << "interval timer";
  EXPECT_EQ(uncovered(slcdc), "") << "LCD controller";
  EXPECT_EQ(uncovered(mc), "") << "memory controller";
  EXPECT_EQ(uncovered(pins), "") << "pin network";
  EXPECT_EQ(uncovered(pio), "") << "PIO controller";
  EXPECT_EQ(uncovered(pmc), "") << "power manager";
  EXPECT_EQ(uncovered(rtc), "") << "real-time clock";
  EXPECT_EQ(uncovered(rstc), "") << "reset controller";
  EXPECT_EQ(uncovered(supc), "") << "supply controller";
  EXPECT_EQ(uncovered(timers), "") << "timer block";
  EXPECT_EQ(uncovered(channel), "") << "timer channel";
  EXPECT_EQ(uncovered(wakeup), "") << "wake-up detector";
  EXPECT_EQ(uncovered(wdt), "") << "watchdog";
}

// Each listed member as its own bytes, in the list's order.
template <class T>
std::vector<std::vector<uint8_t>> fieldBytes(T &object) {
  std::vector<std::vector<uint8_t>> fields;
  object.stateFields([&](auto &&...members) {
    auto one = [&](auto &member) {
      fields.emplace_back();
      chip::StateWriter out(fields.back());
      out(member);
    };
    (one(chip::fieldOf(members)), ...);
  });
  return fields;
}

// After every register written with a few patterns, and time moved on, reset() leaves each member of the list as a new peripheral has
// it, but those that a reset keeps (kept: their places in the list).
template <class T>
std::string resetLeftOver(T used, const std::vector<size_t> &kept) {
  T fresh = used;
  // Upwards, then downwards with every bit set: a disable register comes
  // before its enable register the last time round, so enables stay on.
  for (uint32_t value : {0x0u, 0xA5A5A5A5u}) {
    for (uint32_t offset = 0; offset < 0x200; offset += 4) used.write(offset, value);
  }
  for (uint32_t offset = 0x200; offset > 0; offset -= 4) used.write(offset - 4, 0xFFFFFFFFu);
  used.advanceTo(chip::VirtualTime{100000, 3000000});
  used.reset();
  const auto a = fieldBytes(used), b = fieldBytes(fresh);
  std::string left;
  for (size_t i = 0; i < a.size(); ++i) {
    const bool keeps = std::find(kept.begin(), kept.end(), i) != kept.end();
    if (!keeps && a[i] != b[i]) left += " member " + std::to_string(i);
  }
  return left;
}

// A member added to a list must be reset too (or named here as one a
// reset keeps, with the peripheral's reason).
TEST(StateFields, AResetClearsEveryListedMemberButThoseItKeeps) {
  EXPECT_EQ(resetLeftOver(chip::DebugUnit(), {12}), "") << "debug unit (keeps: the time it was brought to)";
  EXPECT_EQ(resetLeftOver(chip::InterruptController(), {}), "") << "interrupt controller";
  EXPECT_EQ(resetLeftOver(chip::IntervalTimer(), {5}), "") << "interval timer (keeps: the time)";
  EXPECT_EQ(resetLeftOver(chip::LcdController(), {}), "") << "LCD controller";
  EXPECT_EQ(resetLeftOver(chip::MemoryController(), {}), "") << "memory controller";
  EXPECT_EQ(resetLeftOver(chip::PioController(26), {}), "") << "PIO controller";
  EXPECT_EQ(resetLeftOver(chip::PowerManager(), {0, 11, 12}), "")
      << "power manager (keeps: the time; the lock and ready times become it)";
  EXPECT_EQ(resetLeftOver(chip::RealTimeClock(), {9, 10}), "") << "real-time clock (keeps: running, the time)";
  EXPECT_EQ(resetLeftOver(chip::SupplyController(), {0, 6, 7}), "")
      << "supply controller (keeps: the time, the battery and the wake-up pin, which are outside it)";
  EXPECT_EQ(resetLeftOver(chip::TimerChannel(), {10, 11}), "") << "timer channel (keeps: the time, its clock)";
  EXPECT_EQ(resetLeftOver(chip::Watchdog(), {5, 6, 7}), "") << "watchdog (keeps: the processor's state, the time)";
}

// The list's own reset: plain members to zero (an array element by element,
// a struct by its own list, a container emptied), resetTo members to their
// value, kept members as they are.
struct Inner {
  uint16_t level = 0;
  bool open = false;
  template <class Fields>
  void stateFields(Fields &&f) {
    f(chip::resetTo(level, 7), open);
  }
};
struct Declared {
  uint32_t plain = 5, reset = 5, keep = 5;
  uint8_t row[3] = {1, 2, 3};
  Inner inner[2] = {{1, true}, {2, true}};
  std::deque<int> queue = {1, 2};
  template <class Fields>
  void stateFields(Fields &&f) {
    f(plain, chip::resetTo(reset, 0x3FFF2FFFu), chip::kept(keep), row, inner, queue);
  }
};

TEST(StateFields, AResetGivesEachMemberWhatTheListDeclares) {
  Declared d;
  chip::ResetStateFields(d);
  EXPECT_EQ(d.plain, 0u);
  EXPECT_EQ(d.reset, 0x3FFF2FFFu);
  EXPECT_EQ(d.keep, 5u);
  EXPECT_EQ(d.row[0] + d.row[1] + d.row[2], 0);
  for (const Inner &inner : d.inner) {
    EXPECT_EQ(inner.level, 7);
    EXPECT_FALSE(inner.open);
  }
  EXPECT_TRUE(d.queue.empty());
  // Saved and read back through the same list, wrapped members included.
  Declared before;
  std::vector<uint8_t> bytes;
  chip::StateWriter(bytes).object(before);
  chip::StateReader in(bytes.data(), bytes.size());
  in.object(d);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(d.reset, 5u);
  EXPECT_EQ(d.inner[1].level, 2);
  EXPECT_EQ(d.queue.size(), 2u);
}

// The check itself finds a member left out.
struct TwoOfThree {
  uint32_t a = 0, b = 0, c = 0;
  template <class Fields>
  void stateFields(Fields &&f) {
    f(a, c);
  }
};

TEST(StateFields, AMemberLeftOutIsFound) {
  TwoOfThree t;
  EXPECT_EQ(uncovered(t), "bytes 4 to 8 are in no listed member");
}

// A chip with things under way (serial bytes queued, a timer running, a
// key closed) saved, restored into a new chip and saved again gives the
// same bytes; the restored chip goes on as the first.
TEST(StateFields, AChipRestoredGoesOnAsTheFirst) {
  chip::Chip a;
  chiptest::write32(a, chiptest::kDbguBrgr, 1);
  chiptest::write32(a, chiptest::kDbguCr, (1u << 4) | (1u << 6));
  a.putSerialInput("abc");
  chiptest::write32(a, chiptest::kDbguThr, 'x');
  a.setSwitch(chip::PioC, 3, chip::PioC, 20, true);
  a.advanceSlowClock(1000);
  std::vector<uint8_t> first;
  chip::StateWriter out(first);
  a.saveState(out);

  chip::Chip b;
  chip::StateReader in(first.data(), first.size());
  ASSERT_TRUE(b.restoreState(in));
  EXPECT_EQ(in.left(), 0u);
  std::vector<uint8_t> again;
  chip::StateWriter out2(again);
  b.saveState(out2);
  EXPECT_EQ(first, again);

  a.advanceSlowClock(5000);
  b.advanceSlowClock(5000);
  EXPECT_EQ(a.takeSerialOutput(), b.takeSerialOutput());
  EXPECT_EQ(chiptest::read32(a, chiptest::kDbguRhr), chiptest::read32(b, chiptest::kDbguRhr));
  std::vector<uint8_t> sa, sb;
  chip::StateWriter wa(sa), wb(sb);
  a.saveState(wa);
  b.saveState(wb);
  EXPECT_EQ(sa, sb);
}

TEST(StateFields, StateCutShortIsRefused) {
  chip::Chip a;
  std::vector<uint8_t> bytes;
  chip::StateWriter out(bytes);
  a.saveState(out);
  for (size_t keep : {size_t{0}, size_t{1}, bytes.size() / 2, bytes.size() - 1}) {
    chip::Chip b;
    chip::StateReader in(bytes.data(), keep);
    EXPECT_FALSE(b.restoreState(in)) << keep << " of " << bytes.size() << " bytes";
  }
}

}  // namespace

