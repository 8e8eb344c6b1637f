// Virtual time of the chip model. Two clocks run through it: the 32768 Hz
// slow clock, counted in ticks since the chip was made, and the master
// clock, counted in cycles of whatever rate the PMC selected at the time.
#pragma once

#include <cstdint>

namespace chip {

inline constexpr uint64_t kNever = UINT64_MAX;

enum class ClockDomain { Slow, Master };

struct VirtualTime {
  uint64_t ticks;   // slow-clock ticks
  uint64_t cycles;  // master-clock cycles
};

// When a peripheral next needs to be brought up to date: at a tick or at a
// cycle count. kNever: nothing scheduled.
struct Deadline {
  ClockDomain clock = ClockDomain::Slow;
  uint64_t at = kNever;
};

inline Deadline slowDeadline(uint64_t tick) { return Deadline{ClockDomain::Slow, tick}; }
inline Deadline masterDeadline(uint64_t cycle) { return Deadline{ClockDomain::Master, cycle}; }

}  // namespace chip
