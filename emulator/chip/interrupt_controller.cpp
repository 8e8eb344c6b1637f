/*
 * Picks which of 32 interrupt sources reaches the processor. setSourceLevels brings in the lines
 * and latches edges, pending() merges both kinds, and candidate() chooses the strongest enabled
 * one, which must beat the priority on top of m_stack. Acknowledging pushes that source and an
 * end-of-interrupt write pops it, so handlers nest. Source 0 goes its own way through fiq() and
 * fastVector(), without priority or stack.
 */
#include "interrupt_controller.h"

#include <bit>

namespace chip {

namespace {
constexpr uint32_t kIvr = 0x100, kFvr = 0x104, kIsr = 0x108, kIpr = 0x10C, kImr = 0x110, kCisr = 0x114;
constexpr uint32_t kIecr = 0x120, kIdcr = 0x124, kIccr = 0x128, kIscr = 0x12C, kEoicr = 0x130, kSpu = 0x134;
constexpr uint32_t kDcr = 0x138, kFfer = 0x140, kFfdr = 0x144, kFfsr = 0x148;
constexpr uint32_t kProtectMode = 1u << 0, kGeneralMask = 1u << 1;
constexpr uint32_t kEdgeType = 1u << 5;
}  // namespace

void InterruptController::reset() {
  ResetStateFields(*this);
}

bool InterruptController::edgeTriggered(unsigned source) const { return (m_edgeTypes >> source) & 1u; }

// Latched edges last until acknowledged or cleared, while a level source is pending just as long
// as its line is high.
uint32_t InterruptController::pending() const { return m_edges | (m_levels & ~m_edgeTypes); }

// Highest priority wins; among equals the lowest source number.
int InterruptController::candidate() const {
  uint32_t ready = pending() & m_enabled & ~1u;
  int best = -1;
  // ready & (ready - 1) drops the lowest set bit, so sources come in rising order. With sources 3
  // and 7 at priority 5, the strict comparison keeps 3; source 9 at priority 6 would replace it.
  for (; ready != 0; ready &= ready - 1) {
    auto s = static_cast<unsigned>(std::countr_zero(ready));
    if (best < 0 || priority(s) > priority(static_cast<unsigned>(best))) best = static_cast<int>(s);
  }
  return best;
}

bool InterruptController::candidateIsHigher(int source) const {
  if (source < 0) return false;
  // An equal priority does not interrupt a running handler. With an empty stack even priority 0
  // gets through.
  return m_depth == 0 || priority(static_cast<unsigned>(source)) > m_stack[m_depth - 1].priority;
}

bool InterruptController::irq() const { return !(m_debug & kGeneralMask) && candidateIsHigher(candidate()); }

bool InterruptController::fiq() const { return !(m_debug & kGeneralMask) && (pending() & m_enabled & 1u); }

uint32_t InterruptController::acknowledge(bool sideEffects) {
  int source = candidate();
  if (!candidateIsHigher(source)) return m_spurious;
  auto s = static_cast<unsigned>(source);
  if (sideEffects) {
    // Each push must exceed the priority below it, and priorities run 0-7, so eight entries are
    // enough.
    if (m_depth < 8) m_stack[m_depth++] = Level{static_cast<uint8_t>(s), static_cast<uint8_t>(priority(s))};
    m_current = s;
    // Only the latch is cleared here. A level source stays pending while its line is high, held
    // back by its own stacked priority until the end-of-interrupt write.
    if (edgeTriggered(s)) m_edges &= ~(1u << s);
  }
  return m_svr[s];
}

uint32_t InterruptController::fastVector() {
  if (!(pending() & m_enabled & 1u)) return m_spurious;
  if (edgeTriggered(0)) m_edges &= ~1u;
  return m_svr[0];
}

void InterruptController::setSourceLevels(uint32_t levels) {
  // Compares with the previous levels, so it must run before m_levels is replaced. For
  // edge-triggered sources, going from 0b0010 to 0b0110 latches only 0b0100.
  m_edges |= levels & ~m_levels & m_edgeTypes;  // rising edges of edge-triggered sources
  m_levels = levels;
}

bool InterruptController::read(uint32_t offset, uint32_t &value) {
  if (offset < 0x080) {
    value = m_smr[offset / 4];
    return true;
  }
  if (offset < 0x100) {
    value = m_svr[(offset - 0x080) / 4];
    return true;
  }
  switch (offset) {
    // Outside protect mode this read changes state: it pushes the source and clears its edge. In
    // protect mode it just returns the vector.
    case kIvr: value = acknowledge(!(m_debug & kProtectMode)); return true;
    case kFvr: value = fastVector(); return true;
    case kIsr: value = m_current; return true;
    case kIpr: value = pending(); return true;
    case kImr: value = m_enabled; return true;
    case kCisr: value = (fiq() ? 1u : 0u) | (irq() ? 2u : 0u); return true;
    case kSpu: value = m_spurious; return true;
    case kDcr: value = m_debug; return true;
    case kFfsr: value = m_fastForcing; return true;
    case kIecr: case kIdcr: case kIccr: case kIscr: case kEoicr: case kFfer: case kFfdr:
      value = 0;
      return true;
    default: return false;
  }
}

bool InterruptController::write(uint32_t offset, uint32_t value) {
  if (offset < 0x080) {
    m_smr[offset / 4] = value & 0x67;
    // Mirrors the type bit of the mode register into one word for pending(), so both must change
    // together.
    m_edgeTypes = (m_edgeTypes & ~(1u << (offset / 4))) | ((value & kEdgeType) ? 1u << (offset / 4) : 0);
    return true;
  }
  if (offset < 0x100) {
    m_svr[(offset - 0x080) / 4] = value;
    return true;
  }
  switch (offset) {
    case kIvr:
      // In protect mode the write, not the read, acknowledges.
      if (m_debug & kProtectMode) acknowledge(true);
      return true;
    case kIecr: m_enabled |= value; return true;
    case kIdcr: m_enabled &= ~value; return true;
    case kIccr: m_edges &= ~value; return true;
    case kIscr:
      for (unsigned s = 0; s < 32; ++s) {
        // Software can set only edge-triggered sources; bits for level sources are ignored.
        if ((value & (1u << s)) && edgeTriggered(s)) m_edges |= 1u << s;
      }
      return true;
    case kEoicr:
      if (m_depth > 0) --m_depth;
      // Falls back to the handler that was interrupted, or to 0 when none is left.
      m_current = m_depth > 0 ? m_stack[m_depth - 1].source : 0;
      return true;
    case kSpu: m_spurious = value; return true;
    case kDcr: m_debug = value & 3; return true;
    case kFfer: m_fastForcing |= value & ~1u; return true;
    case kFfdr: m_fastForcing &= ~value; return true;
    case kFvr: case kIsr: case kIpr: case kImr: case kCisr: case kFfsr: return true;
    default: return false;
  }
}

}  // namespace chip
