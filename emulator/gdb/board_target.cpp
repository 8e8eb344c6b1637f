#include "board_target.h"

#include <algorithm>
#include <sstream>

#include "key_matrix.h"
#include "power_stats.h"

namespace gdb {

namespace {

constexpr std::uint32_t kPeripheralBase = 0xFFFA0000;
// A run looks at the debugger and the key taps this often in virtual time.
constexpr std::uint64_t kSliceTicks = chip::kSlowClockHz / 100;
constexpr std::uint64_t kNsPerSecond = 1000000000;

bool isPeripheral(std::uint32_t address) { return address >= kPeripheralBase; }

Fault faultOf(cpu::FaultKind kind) {
  switch (kind) {
    case cpu::FaultKind::UndecodedAccess:
    case cpu::FaultKind::WrongWidth: return Fault::BusError;
    case cpu::FaultKind::UndefinedInstruction: return Fault::UndefinedInstruction;
    case cpu::FaultKind::SoftwareInterrupt: return Fault::SoftwareInterrupt;
    default: return Fault::Abort;
  }
}

}  // namespace

BoardTarget::BoardTarget(board::Board &board, board::KeyTiming timing, std::function<void()> afterSlice)
    : m_board(board), m_taps(timing), m_afterSlice(std::move(afterSlice)) {}

std::uint32_t BoardTarget::readRegister(unsigned index) {
  const cpu::CoreRegisters regs = m_board.core().registers();
  return index < 16 ? regs.r[index] : regs.cpsr;
}

void BoardTarget::writeRegister(unsigned index, std::uint32_t value) { m_board.core().setRegister(index, value); }

bool BoardTarget::readPeripheralWord(std::uint32_t word, std::uint32_t *value) {
  chip::Chip &chip = m_board.chip();
  if (chip.coreOff()) return false;
  const bool earlier = chip.busError();
  *value = chip.read(word, 4);
  const bool undecoded = chip.busError() && !earlier;
  if (undecoded) chip.clearBusError();  // the debugger's miss is not the core's fault
  return !undecoded;
}

std::vector<std::uint8_t> BoardTarget::readMemory(std::uint32_t address, std::uint32_t length) {
  std::vector<std::uint8_t> out;
  out.reserve(length);
  while (out.size() < length) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(out.size());
    if (!isPeripheral(at)) {
      std::uint8_t byte = 0;
      if (!m_board.core().readMemory(at, &byte, 1)) break;
      out.push_back(byte);
      continue;
    }
    const std::uint32_t word = at & ~3U;
    std::uint32_t value = 0;
    if (!readPeripheralWord(word, &value)) break;
    for (std::uint32_t b = at - word; b < 4 && out.size() < length; ++b) {
      out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
    }
  }
  return out;
}

bool BoardTarget::writeMemory(std::uint32_t address, const std::vector<std::uint8_t> &bytes) {
  if (!isPeripheral(address)) {
    if (isPeripheral(address + static_cast<std::uint32_t>(bytes.size()) - 1)) return false;
    if (!m_board.core().writeMemory(address, bytes.data(), bytes.size())) return false;
    // The chip model keeps a copy of the flash of its own.
    const std::uint64_t end = std::uint64_t{address} + bytes.size();
    if (address >= chip::kFlashBase && end <= std::uint64_t{chip::kFlashBase} + chip::kFlashSize) {
      m_board.chip().loadFlash(address - chip::kFlashBase, bytes.data(), bytes.size());
    }
    return true;
  }
  chip::Chip &chip = m_board.chip();
  if ((address & 3U) != 0 || bytes.size() % 4 != 0 || chip.coreOff()) return false;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t value = static_cast<std::uint32_t>(bytes[i]) | static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
                                static_cast<std::uint32_t>(bytes[i + 2]) << 16 |
                                static_cast<std::uint32_t>(bytes[i + 3]) << 24;
    const bool earlier = chip.busError();
    chip.write(address + static_cast<std::uint32_t>(i), value, 4);
    if (chip.busError() && !earlier) {
      chip.clearBusError();
      return false;
    }
  }
  return true;
}

bool BoardTarget::insertBreakpoint(std::uint32_t address) {
  m_board.core().setBreakpoint(address, true);
  return true;
}

bool BoardTarget::removeBreakpoint(std::uint32_t address) {
  m_board.core().setBreakpoint(address, false);
  return true;
}

bool BoardTarget::insertWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
  const auto entry = std::make_tuple(kind, address, length);
  if (std::find(m_watches.begin(), m_watches.end(), entry) != m_watches.end()) return true;
  if (isPeripheral(address) || !m_board.core().addWatch(address, length, kind != WatchKind::Write, kind != WatchKind::Read)) {
    return false;
  }
  m_watches.push_back(entry);
  return true;
}

bool BoardTarget::removeWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
  const auto entry = std::find(m_watches.begin(), m_watches.end(), std::make_tuple(kind, address, length));
  if (entry == m_watches.end()) return true;
  m_board.core().removeWatch(address, length, kind != WatchKind::Write, kind != WatchKind::Read);
  m_watches.erase(entry);
  return true;
}

// Key taps are pressed and released at the start of a slice; a slice ends
// at the next one. Every run, and every run of the past again, slices the
// same way, so a key goes down at the same instruction each time.
std::uint64_t BoardTarget::sliceEnd() {
  m_taps.apply(m_board);
  std::uint64_t slice = kSliceTicks;
  if (const auto change = m_taps.nextChange()) slice = std::clamp<std::uint64_t>(*change - m_board.now(), 1, slice);
  return m_board.now() + slice;
}

StopEvent BoardTarget::run(RunMode mode, const StopRequested &stopRequested) {
  cpu::Arm7Core &core = m_board.core();
  if (m_board.faulted()) return faultStop();
  if (m_beforeRun) m_beforeRun();
  const bool step = mode != RunMode::Continue;
  m_history.beginSegment(core.position(), m_board.now(), step, mode == RunMode::StepOverInterrupts, saveState());
  core.clearDebugStop();
  core.resumeFrom(core.registers().r[15]);
  core.setSingleStep(step, mode == RunMode::StepOverInterrupts);
  StopEvent stop;
  for (;;) {
    m_board.runFor(sliceEnd() - m_board.now());
    if (m_afterSlice) m_afterSlice();
    if (m_board.faulted()) {
      stop = faultStop();
      break;
    }
    if (m_board.debugStopped()) {
      stop = debugStopEvent();
      break;
    }
    if (stopRequested()) {
      stop = StopEvent{StopCause::Interrupt, {}, 0, {}, {}};
      break;
    }
    // A step's snapshot is the one it began with (a step is short, and its
    // own bookkeeping is not in a snapshot).
    if (!step && core.position() - m_history.lastCheckpointPosition() >= BoardHistory::kCheckpointEvery) {
      m_history.checkpoint(core.position(), m_board.now(), saveState());
    }
  }
  core.setSingleStep(false);
  m_history.endSegment(core.position(), m_board.now());
  return stop;
}

// ------------------------------------------------------------ going back

std::vector<std::uint8_t> BoardTarget::saveState() const {
  std::vector<std::uint8_t> bytes;
  chip::StateWriter out(bytes);
  m_board.saveState(out);
  out.object(m_taps);
  return bytes;
}

bool BoardTarget::restoreState(const std::vector<std::uint8_t> &state) {
  chip::StateReader in(state.data(), state.size());
  std::string error;
  if (!m_board.restoreState(in, &error)) return false;
  in.object(m_taps);
  return in.ok();
}

// The same slices as the run that made the segment, from the checkpoint
// on: a stop at a breakpoint or watchpoint on the way goes on inside the
// slice it fell in, as if it had not been there.
bool BoardTarget::replay(const Checkpoint &from, std::uint64_t target, std::vector<Hit> *hits, std::uint64_t limit) {
  cpu::Arm7Core &core = m_board.core();
  if (!restoreState(from.state)) return false;
  const Segment &segment = m_history.segment(from.segment);
  const bool atStart = from.position == segment.start;
  core.clearDebugStop();
  // A breakpoint where the segment began stops it at once (the first run
  // went past it): such a stop is passed over as any other on the way.
  core.setSingleStep(atStart && segment.step, segment.overInterrupts);
  core.setStopAt(target);
  bool arrived = core.position() >= target;
  // A run of the past that does not get there (it cannot, unless the board
  // is not the same machine twice) gives up a second after the segment did.
  const std::uint64_t giveUpAt = segment.endTicks + chip::kSlowClockHz;
  while (!arrived && !m_board.faulted()) {
    if (m_board.now() > giveUpAt) break;
    const std::uint64_t end = sliceEnd();
    while (!arrived && !m_board.faulted() && m_board.now() < end) {
      m_board.runFor(end - m_board.now());
      if (!m_board.debugStopped()) continue;
      const cpu::DebugStop hit = core.debugStop();
      if (hits != nullptr && hit.kind != cpu::DebugStop::Step && core.position() < limit) {
        hits->push_back(Hit{core.position(), debugStopEvent()});
      }
      if (core.position() >= target || hit.kind == cpu::DebugStop::Step) {
        arrived = true;
        break;
      }
      core.clearDebugStop();
      if (hit.kind == cpu::DebugStop::Watch) {
        // Over the access without the watches, then on with them.
        for (const auto &[kind, address, length] : m_watches) {
          core.removeWatch(address, length, kind != WatchKind::Write, kind != WatchKind::Read);
        }
        core.setStopAt(std::min(target, core.position() + 1));
        while (!m_board.debugStopped() && !m_board.faulted()) m_board.runFor(end - m_board.now());
        for (const auto &[kind, address, length] : m_watches) {
          core.addWatch(address, length, kind != WatchKind::Write, kind != WatchKind::Read);
        }
        core.setStopAt(target);
        if (core.position() >= target) {
          arrived = true;
          break;
        }
        core.clearDebugStop();
      } else {
        core.resumeFrom(core.registers().r[15]);
      }
    }
  }
  core.setStopAt(UINT64_MAX);
  core.setSingleStep(false);
  (void)m_board.takeSerialOutput();  // shown when the board first ran this
  return arrived || m_board.faulted();
}

StopEvent BoardTarget::historyBegin() {
  StopEvent stop{StopCause::Step, {}, 0, {}, {}};
  stop.historyBegin = true;
  if (m_history.empty()) return stop;
  const Checkpoint &oldest = m_history.oldest();
  replay(oldest, oldest.position, nullptr, 0);
  m_history.moveTo(oldest.segment, oldest.position);
  m_board.core().clearDebugStop();
  return stop;
}

StopEvent BoardTarget::reverseStep() {
  const std::uint64_t now = m_history.currentPosition();
  if (m_history.empty() || now == 0) return historyBegin();
  const std::uint64_t target = now - 1;
  const auto segment = m_history.segmentHolding(target);
  if (!segment) return historyBegin();
  const Checkpoint &from = *m_history.checkpointsBefore(*segment, target).front();
  if (!replay(from, target, nullptr, 0)) return historyBegin();
  m_history.moveTo(*segment, m_board.core().position());
  m_board.core().clearDebugStop();
  return StopEvent{StopCause::Step, {}, 0, {}, {}};
}

// Back through the past, checkpoint by checkpoint, for the last hit before
// the current point; then there.
StopEvent BoardTarget::reverseContinue() {
  if (m_history.empty()) return historyBegin();
  const std::uint64_t limit = m_history.currentPosition();
  std::size_t segment = m_history.current();
  std::uint64_t upTo = limit;
  for (;;) {
    const std::vector<const Checkpoint *> checkpoints = m_history.checkpointsBefore(segment, upTo);
    std::uint64_t intervalEnd = upTo;
    for (const Checkpoint *from : checkpoints) {
      std::vector<Hit> hits;
      replay(*from, intervalEnd, &hits, limit);
      if (!hits.empty()) {
        const Hit last = hits.back();
        replay(*from, last.position, nullptr, 0);
        m_history.moveTo(segment, last.position);
        m_board.core().clearDebugStop();
        return last.stop;
      }
      intervalEnd = from->position;
    }
    if (segment == m_history.firstSegment()) break;
    --segment;
    upTo = m_history.segment(segment).end;
  }
  return historyBegin();
}

StopEvent BoardTarget::reverse(RunMode mode) {
  if (m_board.faulted() && m_history.empty()) return faultStop();
  return mode == RunMode::Continue ? reverseContinue() : reverseStep();
}

std::string BoardTarget::snapshot(const std::string &operation, const std::string &name) {
  if (operation == "list") {
    if (m_snapshots.empty()) return "No snapshots.\n";
    std::string text;
    for (const auto &[n, state] : m_snapshots) text += n + " (" + std::to_string(state.size()) + " bytes)\n";
    return text;
  }
  if (name.empty()) return "usage: monitor snapshot save|restore NAME, monitor snapshot list\n";
  if (operation == "save") {
    m_snapshots[name] = saveState();
    return "Snapshot " + name + " saved (" + std::to_string(m_snapshots[name].size()) + " bytes).\n";
  }
  if (operation == "restore") {
    const auto found = m_snapshots.find(name);
    if (found == m_snapshots.end()) return "No snapshot named " + name + ".\n";
    if (!restoreState(found->second)) return "Snapshot " + name + " does not restore.\n";
    m_board.core().clearDebugStop();
    // Its past is not this board's past any more.
    m_history.clear();
    return "Board restored from snapshot " + name +
           ".\ngdb still shows the registers from before: maintenance flush register-cache reads them anew.\n";
  }
  return "usage: monitor snapshot save|restore NAME, monitor snapshot list\n";
}

StopEvent BoardTarget::faultStop() const {
  return StopEvent{StopCause::Fault, {}, 0, faultOf(m_board.fault().kind), m_board.faultReport()};
}

// Which of the debugger's watchpoints fired: the one of the access's own
// kind if there is one on that byte, else one that watches both.
StopEvent BoardTarget::debugStopEvent() const {
  const cpu::DebugStop &hit = m_board.core().debugStop();
  switch (hit.kind) {
    case cpu::DebugStop::Breakpoint: return StopEvent{StopCause::Breakpoint, {}, 0, {}, {}};
    case cpu::DebugStop::Watch: {
      const WatchKind own = hit.write ? WatchKind::Write : WatchKind::Read;
      WatchKind kind = WatchKind::Access;
      for (const auto &[k, address, length] : m_watches) {
        if (k == own && hit.address - address < length) kind = own;
      }
      return StopEvent{StopCause::Watchpoint, kind, hit.address, {}, {}};
    }
    default: return StopEvent{StopCause::Step, {}, 0, {}, {}};
  }
}

void BoardTarget::reset(ResetKind kind) {
  m_taps.clear(m_board);
  m_board.core().clearDebugStop();
  if (kind == ResetKind::PowerUp) {
    m_board.powerUp();
  } else {
    m_board.reset(chip::ResetType::WakeUp);
  }
}

bool BoardTarget::tapKey(unsigned code) {
  if (!board::isBoardKey(static_cast<int>(code))) return false;
  m_taps.add(static_cast<int>(code));
  m_taps.apply(m_board);
  return true;
}

bool BoardTarget::displayOn() const { return m_board.chip().lcdOn(); }

LcdImage BoardTarget::displayMemory() const {
  LcdImage rows{};
  board::BoardLcdRows(m_board.chip(), rows.data());
  return rows;
}

std::string BoardTarget::powerReport() const {
  std::ostringstream out;
  board::printPowerReport(m_board.powerStats(), out);
  return out.str();
}

std::uint64_t BoardTarget::virtualTimeNs() const {
  const std::uint64_t ticks = m_board.now();
  return ticks / chip::kSlowClockHz * kNsPerSecond + ticks % chip::kSlowClockHz * kNsPerSecond / chip::kSlowClockHz;
}

}  // namespace gdb
