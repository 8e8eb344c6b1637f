// The emulated board as the GDB server's target: the core's registers,
// memory as the core sees it, breakpoints, watchpoints and steps on the
// emulated ARM7TDMI, and the board's keys, display, power report and clock
// for the monitor commands. Virtual time moves only inside run().
//
// Memory for the debugger: the memories (flash, SRAM1 and its mirror,
// backup RAM, and what address 0 shows) as the core maps them, flash
// writable; peripheral registers through the chip model, only at the words
// asked for and only as whole aligned words when written, never while the
// core is unpowered. Watchpoints cover memories only: a peripheral access
// cannot be taken back, so it cannot stop before it completes.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "board.h"
#include "board_history.h"
#include "debug_target.h"
#include "key_taps.h"

namespace gdb {

class BoardTarget : public DebugTarget, public BoardMonitor {
 public:
  // afterSlice runs after every slice of virtual time a run takes (the
  // program flushes the serial output there, and paces the wall clock).
  BoardTarget(board::Board &board, board::KeyTiming timing, std::function<void()> afterSlice = {});
  // beforeRun runs as each run (continue, step) begins, after the time the
  // board stood stopped for the debugger (the program's wall-clock pacing
  // starts again from there, so that time is not run off at once).
  void setBeforeRun(std::function<void()> beforeRun) { m_beforeRun = std::move(beforeRun); }

  std::uint32_t readRegister(unsigned index) override;
  void writeRegister(unsigned index, std::uint32_t value) override;
  std::vector<std::uint8_t> readMemory(std::uint32_t address, std::uint32_t length) override;
  bool writeMemory(std::uint32_t address, const std::vector<std::uint8_t> &bytes) override;
  bool insertBreakpoint(std::uint32_t address) override;
  bool removeBreakpoint(std::uint32_t address) override;
  bool insertWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) override;
  bool removeWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) override;
  StopEvent run(RunMode mode, const StopRequested &stopRequested) override;

  bool canReverse() const override { return true; }
  StopEvent reverse(RunMode mode) override;

  void reset(ResetKind kind) override;
  bool tapKey(unsigned code) override;
  bool displayOn() const override;
  LcdImage displayMemory() const override;
  std::string powerReport() const override;
  std::uint64_t virtualTimeNs() const override;
  std::string snapshot(const std::string &operation, const std::string &name) override;

 private:
  struct Hit {  // a breakpoint or watchpoint met while running the past again
    std::uint64_t position;
    StopEvent stop;
  };
  std::uint64_t sliceEnd();
  std::vector<std::uint8_t> saveState() const;
  bool restoreState(const std::vector<std::uint8_t> &state);
  // The board at target, run from the checkpoint inside its segment; the
  // hits before limit met on the way go to hits when it is given.
  bool replay(const Checkpoint &from, std::uint64_t target, std::vector<Hit> *hits, std::uint64_t limit);
  StopEvent reverseStep();
  StopEvent reverseContinue();
  StopEvent historyBegin();
  bool readPeripheralWord(std::uint32_t word, std::uint32_t *value);
  StopEvent faultStop() const;
  StopEvent debugStopEvent() const;

  board::Board &m_board;
  KeyTaps m_taps;
  std::function<void()> m_afterSlice;
  std::function<void()> m_beforeRun;
  std::vector<std::tuple<WatchKind, std::uint32_t, std::uint32_t>> m_watches;
  BoardHistory m_history;
  std::map<std::string, std::vector<std::uint8_t>> m_snapshots;  // monitor snapshot save NAME
};

}  // namespace gdb
