/*
 * Formats a PowerStats as a text report for people or as JSON for programs, without changing it.
 * Both writers start from the same raw counts and share the helpers here: clock cycles are divided
 * by the rate they ran at, slow-clock ticks by the slow clock's rate. The text reduces the key
 * episodes to minimum, mean and maximum, while the JSON lists them one by one and gives times with
 * more digits.
 */
#include "power_stats.h"

#include <algorithm>
#include <cstdio>

#include "chip.h"

namespace board {

namespace {

// A clock of 0 Hz gives 0 seconds instead of a division by zero, whose inf or nan would not be a
// valid JSON number.
double seconds(uint64_t cycles, uint32_t hz) { return hz == 0 ? 0.0 : static_cast<double>(cycles) / hz; }
double tickSeconds(uint64_t ticks) { return static_cast<double>(ticks) / chip::kSlowClockHz; }

// Cycles at different clocks cannot be added directly, so each clock's share becomes seconds
// first: 1000 cycles at 1000 Hz and 1000 at 500 Hz make 1 + 2 = 3 s.
double idleSeconds(const PowerStats &s) {
  double total = 0;
  for (auto [hz, cycles] : s.idleCyclesByClock) total += seconds(cycles, hz);
  return total;
}

std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// "0.931 s (backup mode)", or both chip modes with their shares.
std::string unpowered(const UnpoweredTicks &t) {
  std::string text = fixed(tickSeconds(t.total()), 3) + " s";
  // The split is shown only when both modes occurred. With one mode the total already is that
  // mode's time, and with neither the text stays "0.000 s".
  if (t.backup != 0 && t.off != 0) {
    text += " (backup mode " + fixed(tickSeconds(t.backup), 3) + " s, off mode " + fixed(tickSeconds(t.off), 3) + " s)";
  } else if (t.backup != 0) {
    text += " (backup mode)";
  } else if (t.off != 0) {
    text += " (off mode)";
  }
  return text;
}

std::string unpoweredJson(const UnpoweredTicks &t) {
  return "{\"seconds\": " + fixed(tickSeconds(t.total()), 6) + ", \"backup_mode_seconds\": " +
         fixed(tickSeconds(t.backup), 6) + ", \"off_mode_seconds\": " + fixed(tickSeconds(t.off), 6) + "}";
}

struct KeySummary {
  uint64_t minInstructions = 0, maxInstructions = 0, minCycles = 0, maxCycles = 0;
  double meanInstructions = 0, meanCycles = 0;
};

KeySummary summarize(const std::vector<KeyEpisode> &keys) {
  KeySummary s;
  if (keys.empty()) return s;
  // The minimums start at the largest value so that the first key replaces them; the return above
  // keeps that value from coming out when there are no keys.
  s.minInstructions = s.minCycles = UINT64_MAX;
  for (const KeyEpisode &k : keys) {
    s.minInstructions = std::min(s.minInstructions, k.instructions);
    s.maxInstructions = std::max(s.maxInstructions, k.instructions);
    s.minCycles = std::min(s.minCycles, k.cycles);
    s.maxCycles = std::max(s.maxCycles, k.cycles);
    // Each key adds its own share of the mean: counts of 100 and 300 add 50 and 150, which gives
    // 200.
    s.meanInstructions += static_cast<double>(k.instructions) / static_cast<double>(keys.size());
    s.meanCycles += static_cast<double>(k.cycles) / static_cast<double>(keys.size());
  }
  return s;
}

}  // namespace

const char *resetTypeName(unsigned type) {
  static const char *const names[] = {"power-up", "wake-up", "watchdog", "software", "user", "brown-out"};
  // The bound must match the number of names above, or the index could run past the array.
  return type < 6 ? names[type] : "unknown";
}

void printPowerReport(const PowerStats &s, std::ostream &out) {
  out << "power report, " << fixed(s.virtualSeconds, 3) << " s of virtual time\n";
  for (auto [hz, cycles] : s.runningCycles) {
    out << "  running at " << hz << " Hz: " << fixed(seconds(cycles, hz), 6) << " s\n";
  }
  out << "  idle (processor clock stopped): " << fixed(idleSeconds(s), 6) << " s\n";
  out << "  asleep, display on: " << unpowered(s.asleep) << "\n";
  out << "  switched off, display dark: " << unpowered(s.switchedOff) << "\n";
  out << "  instructions: " << s.instructions << ", cycles: " << s.cycles << "\n";
  const KeySummary k = summarize(s.keys);
  out << "  keys handled: " << s.keys.size();
  if (!s.keys.empty()) {
    out << "; instructions per key min " << k.minInstructions << " mean " << fixed(k.meanInstructions, 0) << " max "
        << k.maxInstructions << "; cycles per key min " << k.minCycles << " mean " << fixed(k.meanCycles, 0)
        << " max " << k.maxCycles;
  }
  out << "\n  longest gap between watchdog restarts: ";
  // An empty optional means that no gap was measured, which is not the same as a gap of 0 ms.
  if (s.longestWatchdogGapTicks) {
    out << fixed(tickSeconds(*s.longestWatchdogGapTicks) * 1000, 1) << " ms\n";
  } else {
    out << "none seen\n";
  }
  for (const StackUse &stack : s.stacks) {
    out << "  " << stack.name << " high-water mark: " << stack.highWater << " of " << stack.size << " bytes\n";
  }
  for (auto &[type, count] : s.resets) out << "  resets (" << type << "): " << count << "\n";
}

void writePowerJson(const PowerStats &s, std::ostream &out) {
  out << "{\n  \"virtual_seconds\": " << fixed(s.virtualSeconds, 6) << ",\n  \"modes\": {\n    \"running\": [";
  // Set to true again before each list, so that commas stand only between elements; JSON allows
  // none after the last.
  bool first = true;
  for (auto [hz, cycles] : s.runningCycles) {
    out << (first ? "" : ", ") << "{\"master_clock_hz\": " << hz << ", \"seconds\": " << fixed(seconds(cycles, hz), 9)
        << ", \"cycles\": " << cycles << "}";
    first = false;
  }
  // These are the same unpowered ticks grouped in two ways, by what the display shows and by chip
  // mode, so adding all four groups would count the time twice.
  out << "],\n    \"idle_seconds\": " << fixed(idleSeconds(s), 9)
      << ",\n    \"asleep\": " << unpoweredJson(s.asleep)
      << ",\n    \"switched_off\": " << unpoweredJson(s.switchedOff)
      << ",\n    \"backup_seconds\": " << fixed(tickSeconds(s.asleep.backup + s.switchedOff.backup), 6)
      << ",\n    \"off_seconds\": " << fixed(tickSeconds(s.asleep.off + s.switchedOff.off), 6) << "\n  },\n";
  out << "  \"instructions\": " << s.instructions << ",\n  \"cycles\": " << s.cycles << ",\n  \"keys\": [";
  first = true;
  for (const KeyEpisode &k : s.keys) {
    out << (first ? "\n" : ",\n") << "    {\"code\": " << k.code << ", \"instructions\": " << k.instructions
        << ", \"cycles\": " << k.cycles << "}";
    first = false;
  }
  out << (s.keys.empty() ? "" : "\n  ") << "],\n  \"longest_watchdog_gap_ms\": ";
  if (s.longestWatchdogGapTicks) {
    out << fixed(tickSeconds(*s.longestWatchdogGapTicks) * 1000, 3);
  } else {
    out << "null";
  }
  out << ",\n  \"stacks\": [";
  first = true;
  for (const StackUse &stack : s.stacks) {
    out << (first ? "" : ", ") << "{\"name\": \"" << stack.name << "\", \"size\": " << stack.size
        << ", \"high_water\": " << stack.highWater << "}";
    first = false;
  }
  out << "],\n  \"resets\": {";
  first = true;
  for (auto &[type, count] : s.resets) {
    out << (first ? "" : ", ") << "\"" << type << "\": " << count;
    first = false;
  }
  out << "}\n}\n";
}

}  // namespace board
