// A target for the server's tests: registers and three memory areas in host
// memory, a core that moves its PC on by one instruction per step, and a
// board whose controls record what the server asked of them.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "debug_target.h"

class FakeTarget : public gdb::DebugTarget, public gdb::BoardMonitor {
 public:
  static constexpr std::uint32_t kFlashBase = 0x00100000;
  static constexpr std::uint32_t kRamBase = 0x00200000;
  static constexpr std::uint32_t kAreaSize = 0x1000;
  // One peripheral word that clears on read, as a PIO's ISR does.
  static constexpr std::uint32_t kClearOnRead = 0xFFFFF44C;

  FakeTarget();

  std::uint32_t readRegister(unsigned index) override;
  void writeRegister(unsigned index, std::uint32_t value) override;
  std::vector<std::uint8_t> readMemory(std::uint32_t address, std::uint32_t length) override;
  bool writeMemory(std::uint32_t address, const std::vector<std::uint8_t> &bytes) override;
  bool insertBreakpoint(std::uint32_t address) override;
  bool removeBreakpoint(std::uint32_t address) override;
  bool insertWatchpoint(gdb::WatchKind kind, std::uint32_t address, std::uint32_t length) override;
  bool removeWatchpoint(gdb::WatchKind kind, std::uint32_t address, std::uint32_t length) override;
  // Returns the next scripted stop if there is one; else steps (over an
  // interrupt: there are none), or runs
  // until a breakpoint or a stop request (giving up after 10 s of wall time
  // with a fault that names the limit, so that no test hangs).
  gdb::StopEvent run(gdb::RunMode mode, const gdb::StopRequested &stopRequested) override;

  void reset(gdb::ResetKind kind) override;
  bool tapKey(unsigned code) override;
  bool displayOn() const override { return lcdOn; }
  gdb::LcdImage displayMemory() const override { return lcd; }
  std::string powerReport() const override { return "power report\n"; }
  std::uint64_t virtualTimeNs() const override { return timeNs; }

  std::array<std::uint32_t, gdb::kRegisterCount> registers{};
  std::vector<std::uint8_t> flash, ram;
  std::uint32_t clearOnReadWord = 0x00000104;
  std::set<std::uint32_t> breakpoints;
  std::set<std::tuple<gdb::WatchKind, std::uint32_t, std::uint32_t>> watchpoints;
  std::deque<gdb::StopEvent> scriptedStops;
  std::map<std::uint32_t, gdb::StopEvent> stopsAt;  // a run reaching the address stops so
  std::vector<std::string> calls;  // runs, steps, breakpoint and watchpoint changes, resets, keys, in order
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;  // address and length of each readMemory
  bool lcdOn = true;
  gdb::LcdImage lcd{};
  std::uint64_t timeNs = 0;

 private:
  std::uint8_t *byteAt(std::uint32_t address);
};
