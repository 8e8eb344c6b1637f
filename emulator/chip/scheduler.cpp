#include "scheduler.h"

#include <algorithm>

namespace chip {

namespace {

uint64_t ceilDivide(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

// kNever when a x b does not fit (a division to find that out costs more
// than the rest of a queue's comparison).
uint64_t saturatingMultiply(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kNever : product;
}

}  // namespace

uint64_t Scheduler::unitsUntil(const Deadline &due) const {
  if (due.at == kNever) return kNever;
  if (due.clock == ClockDomain::Slow) {
    if (due.at <= m_ticks) return 0;
    uint64_t units = saturatingMultiply(due.at - m_ticks, m_hz != 0 ? m_hz : 1);
    return units == kNever ? kNever : units - m_intoTick;
  }
  if (m_hz == 0) return kNever;
  if (due.at <= m_cycles) return 0;
  uint64_t units = saturatingMultiply(due.at - m_cycles, kUnitsPerCycle);
  return units == kNever ? kNever : units - m_intoCycle;
}

void Scheduler::sort() {
  std::stable_sort(m_queue.begin(), m_queue.end(),
                   [this](const Event *a, const Event *b) { return unitsUntil(a->due) < unitsUntil(b->due); });
}

void Scheduler::setMasterClock(uint32_t hz) {
  if (hz == m_hz) return;
  forgetNextEventCycle();
  m_hz = hz;
  m_intoTick = 0;
  ++m_epoch;
  sort();
}

void Scheduler::restartPhase() {
  forgetNextEventCycle();
  m_intoTick = m_intoCycle = 0;
  ++m_epoch;
  ++m_restarts;
  sort();
}

void Scheduler::deschedule(Event &event) {
  if (!event.queued) return;
  forgetNextEventCycle();
  m_queue.erase(std::find(m_queue.begin(), m_queue.end(), &event));
  event.queued = false;
}

void Scheduler::queueAnew(Event &event, Deadline due) {
  deschedule(event);
  forgetNextEventCycle();
  event.due = due;
  bool future = due.at != kNever && due.at > (due.clock == ClockDomain::Slow ? m_ticks : m_cycles);
  if (!future) return;
  uint64_t units = unitsUntil(due);
  auto at = std::upper_bound(m_queue.begin(), m_queue.end(), units,
                             [this](uint64_t u, const Event *e) { return u < unitsUntil(e->due); });
  m_queue.insert(at, &event);
  event.queued = true;
}

void Scheduler::move(uint64_t units) {
  if (m_hz == 0) {
    m_ticks += units;
    return;
  }
  moveWithinTicks(units);
  m_intoCycle += units;
  m_cycles += m_intoCycle / kUnitsPerCycle;
  m_intoCycle %= kUnitsPerCycle;
}

bool Scheduler::fireNext(uint64_t unitsLeft) {
  if (m_queue.empty()) return false;
  Event *event = m_queue.front();
  uint64_t units = unitsUntil(event->due);
  if (units > unitsLeft) return false;
  move(units);
  forgetNextEventCycle();
  m_queue.erase(m_queue.begin());
  event->queued = false;
  event->fire();
  return true;
}

void Scheduler::advanceTicks(uint64_t ticks) {
  forgetNextEventCycle();  // whole ticks move the place inside the cycle
  while (ticks > 0) {
    uint64_t step = std::min(ticks, kLargestUnits / (m_hz != 0 ? m_hz : 1));
    ticks -= step;
    // The present keeps its place inside the tick, unless a rate change or a
    // reset on the way put it on a tick's edge.
    uint64_t targetTick = m_ticks + step, targetInto = m_intoTick, epoch = m_epoch;
    for (;;) {
      if (m_epoch != epoch) targetInto = 0;
      uint64_t units = (targetTick - m_ticks) * (m_hz != 0 ? m_hz : 1) + targetInto - m_intoTick;
      if (!fireNext(units)) {
        move(units);
        break;
      }
    }
  }
}

void Scheduler::advanceCyclesFiring(uint64_t cycles) {
  while (cycles > 0 && m_hz != 0) {
    uint64_t step = std::min(cycles, kLargestUnits / kUnitsPerCycle);
    cycles -= step;
    // The present keeps its place inside the cycle (a rate change keeps it
    // too), unless a reset on the way put it on a cycle's edge.
    uint64_t targetCycle = m_cycles + step, targetInto = m_intoCycle, restarts = m_restarts;
    for (;;) {
      if (m_hz == 0) return;
      if (m_restarts != restarts) targetInto = 0;
      uint64_t units = (targetCycle - m_cycles) * kUnitsPerCycle + targetInto - m_intoCycle;
      // Short of the first event's cycle nothing falls due (the common case).
      if (m_restarts == restarts && targetCycle < nextEventCycle()) {
        move(units);
        break;
      }
      if (!fireNext(units)) {
        move(units);
        break;
      }
    }
  }
}

void Scheduler::replaceQueue(std::vector<Event *> queue) {
  forgetNextEventCycle();
  for (Event *e : m_queue) e->queued = false;
  m_queue = std::move(queue);
  for (Event *e : m_queue) e->queued = true;
}

uint64_t Scheduler::ticksUntilNext() const {
  if (m_queue.empty()) return kNever;
  uint64_t units = unitsUntil(m_queue.front()->due);
  if (units == kNever || m_hz == 0) return units;
  return ceilDivide(units, m_hz);
}

// Whole cycles keep the present's place inside the cycle, and the cycles
// until the first event shrink one by one: its cycle stays the same until
// the queue or the rate changes, or the present moves by a part of a cycle
// (to an event's moment, by whole ticks, to a tick's edge).
uint64_t Scheduler::findNextEventCycle() const {
  uint64_t units = m_queue.empty() || m_hz == 0 ? kNever : unitsUntil(m_queue.front()->due);
  m_nextCycle = units == kNever ? kNever : m_cycles + ceilDivide(units, kUnitsPerCycle);
  m_nextCyclePhase = m_intoCycle;
  m_nextCycleKnown = true;
  return m_nextCycle;
}

}  // namespace chip
