// AIC: 32 sources, eight priority levels, a stack of the levels in service.
#pragma once

#include <cstdint>

#include "peripheral.h"
#include "state_fields.h"

namespace chip {

class InterruptController : public Peripheral {
 public:
  InterruptController() { reset(); }
  void reset() override;
  bool read(uint32_t offset, uint32_t &value) override;
  bool write(uint32_t offset, uint32_t value) override;
  // Levels of the internal sources (bit n = source n asserted). A rising
  // level latches an edge-triggered source.
  void setSourceLevels(uint32_t levels);
  bool irq() const override;
  bool fiq() const;

  // Everything a snapshot keeps of it (see state_fields.h).
  template <class Fields>
  void stateFields(Fields &&f) {
    f(m_smr, m_svr, m_edgeTypes, m_levels, m_edges, m_enabled, m_fastForcing, m_spurious, m_debug, m_current, m_stack,
      m_depth);
  }

 private:
  struct Level {
    uint8_t source;
    uint8_t priority;
    template <class Fields>
    void stateFields(Fields &&f) {
      f(source, priority);
    }
  };
  bool edgeTriggered(unsigned source) const;
  unsigned priority(unsigned source) const { return m_smr[source] & 7; }
  uint32_t pending() const;
  int candidate() const;  // highest-priority pending and enabled IRQ source, or -1
  bool candidateIsHigher(int source) const;
  uint32_t acknowledge(bool sideEffects);
  uint32_t fastVector();

  uint32_t m_smr[32];
  uint32_t m_svr[32];
  uint32_t m_edgeTypes;  // bit n: SMR n selects an edge-triggered source
  uint32_t m_levels;
  uint32_t m_edges;
  uint32_t m_enabled;
  uint32_t m_fastForcing;
  uint32_t m_spurious;
  uint32_t m_debug;
  uint32_t m_current;
  Level m_stack[8];
  unsigned m_depth;
};

}  // namespace chip
