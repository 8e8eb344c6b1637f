// The chip model's one event queue in virtual time.
//
// Events have a deadline in slow ticks or master cycles and a callback;
// the queue keeps them sorted by when they fall due. Inside one master
// clock rate both clocks are exact: the scheduler measures time in units of
// 1 / (32768 x rate) s, so a tick lasts `rate` units and a cycle 32768. It
// keeps where the present lies inside the current tick and the current
// cycle. A change of rate starts the new rate at the present tick's edge,
// keeping the place inside the current cycle; with no master clock (core
// off, PLL stopped) only ticks pass.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "virtual_time.h"

namespace chip {

class Scheduler {
 public:
  struct Event {
    std::function<void()> fire;
    Deadline due;
    bool queued = false;
  };

  uint64_t ticks() const { return m_ticks; }
  uint64_t cycles() const { return m_cycles; }
  VirtualTime now() const { return VirtualTime{m_ticks, m_cycles}; }
  uint32_t masterClockHz() const { return m_hz; }
  void setMasterClock(uint32_t hz);  // 0: no master clock
  void restartPhase();               // a reset: the present is at the edge of a tick and a cycle

  // (Re)places the event at due; a deadline of kNever, or one not in the
  // future, takes it out of the queue.
  void schedule(Event &event, Deadline due) {
    // The common cases, after every access and every change: nothing moves.
    if (event.queued ? event.due.clock == due.clock && event.due.at == due.at : due.at == kNever) return;
    queueAnew(event, due);
  }
  void deschedule(Event &event);

  // Move the present forward, calling every event that falls due on the
  // way, in order. Cycles need a master clock; without one they are dropped.
  void advanceTicks(uint64_t ticks);
  void advanceCycles(uint64_t cycles) {
    // Whole cycles short of the first event's cycle (a core between two
    // peripheral accesses): nothing falls due and the place inside the
    // cycle stays.
    if (m_hz != 0 && cycles < kLargestCycleStep && m_intoCycle < kUnitsPerCycle &&
        m_cycles + cycles < nextEventCycle()) {
      moveCycles(cycles);
      return;
    }
    advanceCyclesFiring(cycles);
  }

  // How far the first queued event is: the least amount that reaches it.
  uint64_t ticksUntilNext() const;
  uint64_t cyclesUntilNext() const {  // kNever without a master clock
    if (m_queue.empty() || m_hz == 0) return kNever;
    const uint64_t at = nextEventCycle();
    if (at == kNever) return kNever;
    return at > m_cycles ? at - m_cycles : 0;
  }

  // For a snapshot: the clocks, and the queue in its order (ties keep the
  // order they were queued in, so the order is state too).
  template <class Fields>
  void stateFields(Fields &&f) {
    f(m_ticks, m_cycles, m_hz, m_intoTick, m_intoCycle, m_epoch, m_restarts);
  }
  const std::vector<Event *> &queue() const { return m_queue; }
  // Events with their deadlines already set, in the order they fall due.
  void replaceQueue(std::vector<Event *> queue);
  // After the clocks were written from outside (a snapshot being read).
  void forgetNextEventCycle() { m_nextCycleKnown = false; }

 private:
  uint64_t unitsUntil(const Deadline &due) const;  // kNever: unreachable
  // The master cycle at which the first queued event falls due (kNever:
  // none, or no master clock). Whole cycles passing leave it where it is, so
  // it is kept until the queue, the rate or the place inside the cycle
  // changes: a core asks for it after every peripheral access.
  uint64_t nextEventCycle() const {
    return m_nextCycleKnown && m_nextCyclePhase == m_intoCycle ? m_nextCycle : findNextEventCycle();
  }
  uint64_t findNextEventCycle() const;
  static constexpr uint64_t kUnitsPerCycle = 32768;      // the slow clock's rate
  static constexpr uint64_t kLargestUnits = 1ull << 62;  // per step, so that the arithmetic never overflows
  static constexpr uint64_t kLargestCycleStep = kLargestUnits / kUnitsPerCycle;
  void advanceCyclesFiring(uint64_t cycles);
  void queueAnew(Event &event, Deadline due);
  // move() by whole cycles: the place inside the cycle stays.
  void moveCycles(uint64_t cycles) {
    m_cycles += cycles;
    moveWithinTicks(cycles * kUnitsPerCycle);
  }
  // The ticks' side of a move, with a master clock (m_hz != 0). A step
  // inside the present tick (a core's few cycles between two peripheral
  // accesses, at any rate above the slow clock's) needs no division.
  void moveWithinTicks(uint64_t units) {
    m_intoTick += units;
    if (m_intoTick < m_hz) return;
    m_ticks += m_intoTick / m_hz;
    m_intoTick %= m_hz;
  }
  void move(uint64_t units);
  bool fireNext(uint64_t unitsLeft);  // false: nothing due within unitsLeft
  void sort();

  std::vector<Event *> m_queue;  // sorted by unitsUntil
  uint64_t m_ticks = 0;
  uint64_t m_cycles = 0;
  uint32_t m_hz = 0;
  uint64_t m_intoTick = 0;   // units past the present tick's edge, < m_hz
  uint64_t m_intoCycle = 0;  // units past the present cycle's edge, < 32768
  uint64_t m_epoch = 0;      // counts rate changes and phase restarts
  uint64_t m_restarts = 0;   // counts phase restarts
  mutable bool m_nextCycleKnown = false;
  mutable uint64_t m_nextCycle = 0;
  mutable uint64_t m_nextCyclePhase = 0;  // m_intoCycle when m_nextCycle was found
};

}  // namespace chip
