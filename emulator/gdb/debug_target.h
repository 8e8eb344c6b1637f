// What the GDB server needs of the thing it debugs: an ARM core it can stop,
// inspect and run (DebugTarget), and the board around it for the `monitor`
// commands (BoardMonitor). The server knows nothing else of the emulator,
// so it runs as well over a fake in a test as over the emulated board.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gdb {

// Register indices of the interface: r0-r15, then the CPSR.
inline constexpr unsigned kRegisterCount = 17;
inline constexpr unsigned kCpsrIndex = 16;

enum class WatchKind { Write, Read, Access };

enum class StopCause {
  Breakpoint,  // the core is about to execute an instruction at a breakpoint
  Watchpoint,  // a watched address was accessed
  Step,        // a single step ended
  Interrupt,   // the debugger asked the run to stop
  Fault,       // the emulator stopped the core: see Fault and report
};

enum class Fault {
  UndefinedInstruction,
  SoftwareInterrupt,
  Abort,      // data or prefetch abort, access outside memory, write to flash
  BusError,   // an undecoded or wrong-width peripheral access
};

struct StopEvent {
  StopCause cause = StopCause::Interrupt;
  WatchKind watchKind = WatchKind::Write;  // Watchpoint: which kind fired
  std::uint32_t watchAddress = 0;          // Watchpoint: the data address accessed
  Fault fault = Fault::UndefinedInstruction;
  std::string report;  // Fault: the emulator's report, shown in the debugger
  bool historyBegin = false;  // going back, the target reached the oldest point it can go back to
};

enum class RunMode {
  Continue,            // until a breakpoint, watchpoint, fault or stop request
  Step,                // one instruction, or into the exception handler taken first
  StepOverInterrupts,  // one instruction of this code; an interrupt taken first runs until it returns
};

// Polled by a running target, often enough for a person (about every 10 ms
// of wall time): true when the debugger wants the core stopped.
using StopRequested = std::function<bool()>;

class DebugTarget {
 public:
  virtual ~DebugTarget() = default;

  virtual std::uint32_t readRegister(unsigned index) = 0;  // index < kRegisterCount
  virtual void writeRegister(unsigned index, std::uint32_t value) = 0;

  // A debugger's access: it reaches a peripheral register only at the
  // addresses asked for, sets no fault and takes no time. Reads return the
  // bytes readable from address on (fewer when the range runs into memory
  // that is not there, none when address itself is not); a write is done
  // whole or not at all.
  virtual std::vector<std::uint8_t> readMemory(std::uint32_t address, std::uint32_t length) = 0;
  virtual bool writeMemory(std::uint32_t address, const std::vector<std::uint8_t> &bytes) = 0;

  // Inserting what is already there, or removing what is not, succeeds and
  // changes nothing. False when the target cannot have it.
  virtual bool insertBreakpoint(std::uint32_t address) = 0;
  virtual bool removeBreakpoint(std::uint32_t address) = 0;
  virtual bool insertWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) = 0;
  virtual bool removeWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) = 0;

  // Runs the core from where it stands. A step also ends at a breakpoint or
  // watchpoint met on the way, a fault or a stop request. Virtual time moves
  // only inside this call.
  virtual StopEvent run(RunMode mode, const StopRequested &stopRequested) = 0;

  // Going back in time: RunMode::Step to the point one instruction (or
  // interrupt entry) earlier, Continue to the last breakpoint or watchpoint
  // hit before now. A target that cannot says so with canReverse.
  virtual bool canReverse() const { return false; }
  virtual StopEvent reverse(RunMode mode) {
    (void)mode;
    return StopEvent{StopCause::Step, WatchKind::Write, 0, Fault::UndefinedInstruction, {}, true};
  }
};

enum class ResetKind { PowerUp, WakeUp };

using LcdImage = std::array<std::uint64_t, 10>;  // the LCD controller's display memory, one word per common

class BoardMonitor {
 public:
  virtual ~BoardMonitor() = default;
  virtual void reset(ResetKind kind) = 0;  // the core then stands at the reset vector
  // Presses key code and releases it, as a person's tap, from the current
  // virtual time on; it happens while the core runs. False for a code that
  // is not a key of the board.
  virtual bool tapKey(unsigned code) = 0;
  virtual bool displayOn() const = 0;
  virtual LcdImage displayMemory() const = 0;
  virtual std::string powerReport() const = 0;
  virtual std::uint64_t virtualTimeNs() const = 0;
  // Named snapshots of the whole board kept in memory: "save", "restore" or
  // "list"; the text for the console.
  virtual std::string snapshot(const std::string &operation, const std::string &name) {
    (void)operation;
    (void)name;
    return "This target keeps no snapshots.\n";
  }
};

}  // namespace gdb
