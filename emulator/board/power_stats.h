// What the board spent its virtual time and instructions on, for the power
// report printed at exit and written as JSON.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace board {

struct KeyEpisode {  // one handled key: from its press (the board asleep or idle) to the next sleep
  int code;
  uint64_t instructions;
  uint64_t cycles;
  template <class Fields>
  void stateFields(Fields &&f) {
    f(code, instructions, cycles);
  }
};

struct StackUse {
  std::string name;
  uint32_t size = 0;
  uint32_t highWater = 0;  // bytes ever written below the stack's top
  template <class Fields>
  void stateFields(Fields &&f) {
    f(name, size, highWater);
  }
};

// Slow-clock ticks with the core unpowered, by the chip mode it was in.
struct UnpoweredTicks {
  uint64_t backup = 0;  // backup mode: RTC, supply controller and backup RAM kept
  uint64_t off = 0;     // off mode: only the supply controller's wake-up inputs
  uint64_t total() const { return backup + off; }
};

struct PowerStats {
  std::map<uint32_t, uint64_t> runningCycles;  // master-clock cycles run by the core, per clock in Hz
  std::map<uint32_t, uint64_t> idleCyclesByClock;  // master-clock cycles with the processor clock stopped
  // What the user sees while the core is unpowered: the display on is the
  // board asleep, waiting for a key; the display dark is the board switched
  // off. This firmware does both through the chip's backup mode.
  UnpoweredTicks asleep;       // display on
  UnpoweredTicks switchedOff;  // display dark
  uint64_t instructions = 0;
  uint64_t cycles = 0;
  std::vector<KeyEpisode> keys;
  std::optional<uint64_t> longestWatchdogGapTicks;  // between restarts (or a reset and the first restart)
  std::vector<StackUse> stacks;
  std::map<std::string, unsigned> resets;           // by reset type
  double virtualSeconds = 0;
  // What a snapshot keeps (the rest is the core's and the clock's).
  template <class Fields>
  void stateFields(Fields &&f) {
    f(runningCycles, idleCyclesByClock, asleep.backup, asleep.off, switchedOff.backup, switchedOff.off, keys, longestWatchdogGapTicks, stacks, resets);
  }
};

void printPowerReport(const PowerStats &stats, std::ostream &out);
void writePowerJson(const PowerStats &stats, std::ostream &out);
const char *resetTypeName(unsigned type);

}  // namespace board
