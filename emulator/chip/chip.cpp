#include "chip.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <deque>
#include <new>
#include <optional>
#include <vector>

#include "debug_unit.h"
#include "interrupt_controller.h"
#include "interval_timer.h"
#include "lcd_controller.h"
#include "memory_controller.h"
#include "peripheral.h"
#include "pin_network.h"
#include "pio_controller.h"
#include "power_manager.h"
#include "real_time_clock.h"
#include "reset_controller.h"
#include "scheduler.h"
#include "shared_bytes.h"
#include "supply_controller.h"
#include "timer_block.h"
#include "wakeup_detector.h"
#include "watchdog.h"

namespace chip {

namespace {

constexpr uint32_t kAreaMask = 0xFFF00000;
constexpr uint32_t kTimerBase = 0xFFFA0000, kLcdBase = 0xFFFB4000, kAicBase = 0xFFFFF000;
constexpr uint32_t kDbguBase = 0xFFFFF200, kPioBase = 0xFFFFF400, kPioSpan = 0x200, kPmcBase = 0xFFFFFC00;
constexpr uint32_t kRstcBase = 0xFFFFFD00, kSupcBase = 0xFFFFFD10, kPitBase = 0xFFFFFD40;
constexpr uint32_t kWdtBase = 0xFFFFFD50, kRtcBase = 0xFFFFFD60, kMcBase = 0xFFFFFF00;
constexpr unsigned kPioCount = PinNetwork::kControllers;
constexpr unsigned kPioLines[kPioCount] = {26, 26, 30};
// Peripheral identifiers: the AIC source and the PMC clock bit.
constexpr unsigned kSystemSource = 1, kPioSource = 2, kLcdSource = 11, kTimerSource = 12;

constexpr int kNotTimed = -1;
constexpr int kNoSource = -1;
// What a register write can change besides the peripheral's own registers
// and interrupt line: Own for nothing else, Pins for the levels of the pins
// (and through them every controller's input change interrupt), Chip for
// clocks, power, resets or the interrupt controller's view of every source.
enum class Reach : uint8_t { Own, Pins, Chip };
// Which resets put a peripheral back: every reset of the core, a power-up
// only (the backup domain and the LCD), its timer block's (a channel), or
// none (the reset controller keeps the reason for the last one).
enum class ResetBy : uint8_t { EveryReset, PowerUp, ItsBlock, None };

// How much of the chip must settle after an access.
enum class Settle : uint8_t { None, Lines, Chip };

// One row per region of the peripheral space, everything the chip knows of
// the peripheral there: its registers (base, size, what a write reaches),
// the AIC source its interrupt line drives (the system controller
// peripherals share source 1), its place among the peripherals brought up
// to date with time (kNotTimed for one whose state does not move with
// time: the master-clock peripherals come first, so that they have counted
// up to a slow-clock event before it acts), whether it runs on while the
// core is off (the backup domain), and which reset clears it. The decode
// table, the interrupt wires, the timed list and the resets are read from
// these rows.
struct PeripheralRow {
  uint32_t base;
  uint32_t size;
  Peripheral *peripheral;
  int source;
  int timed;
  bool backupDomain;
  Reach writesReach;
  ResetBy reset;
  // No register of it changes when read (no flag that clears on read), and
  // its next event does not move when it is only brought up to date: a read
  // leaves its interrupt line and its place in the queue as they were.
  bool pureReads = false;
};

// One entry of the decode table, sorted by base. timed: the peripheral's
// place in the timed list.
struct Mapping {
  uint32_t base;
  uint32_t size;
  Peripheral *peripheral;
  int timed;
  Reach writesReach;
  bool pureReads;
};

// Which AIC source a peripheral's interrupt line drives.
struct InterruptWire {
  const Peripheral *peripheral;
  unsigned source;
};

// A peripheral whose state moves with time, and its place in the queue.
// Core peripherals are frozen while the core is off; the backup domain
// (supply controller, RTC) runs on.
struct TimedPeripheral {
  Peripheral *peripheral;
  bool backupDomain;
  Scheduler::Event event;
};

struct ListenerEvent {  // a call to the listener, made once the chip is consistent
  enum class Kind { CoreOff, Reset, Idle, Lines } kind;
  ResetType type;
  bool a;
  bool b;
};

}  // namespace

struct Chip::Impl {
  Impl();

  std::array<uint8_t, kFlashSize> flash{};
  // SRAM1 in shared memory, so that the board can show it at address 0 as
  // well (showSramAt).
  SharedBytes sramBytes{kSramSize};
  std::array<uint8_t, kSramSize> &sram = *new (sramBytes.data()) std::array<uint8_t, kSramSize>{};
  std::array<uint8_t, kBackupRamSize> backup{};
  Scheduler scheduler;

  InterruptController aic;
  PowerManager pmc;
  SupplyController supc;
  Watchdog wdt;
  RealTimeClock rtc;
  PioController pio[kPioCount] = {PioController(kPioLines[0]), PioController(kPioLines[1]),
                                  PioController(kPioLines[2])};
  DebugUnit dbgu;
  TimerBlock timers;
  IntervalTimer pit;
  LcdController slcdc;
  ResetController rstc;
  MemoryController mc;

  // Sorted by base; the regions do not overlap.
  static constexpr size_t kRegions = 17;
  const std::array<PeripheralRow, kRegions> rows{{
      // base, size, peripheral, AIC source, timed, backup domain, writes reach, reset by
      {kTimerBase, TimerBlock::kChannelSpan, &timers.channel(0), kTimerSource, 0, false, Reach::Own, ResetBy::ItsBlock},
      {kTimerBase + TimerBlock::kChannelSpan, TimerBlock::kChannelSpan, &timers.channel(1), kTimerSource + 1, 1, false,
       Reach::Own, ResetBy::ItsBlock},
      {kTimerBase + 2 * TimerBlock::kChannelSpan, TimerBlock::kChannelSpan, &timers.channel(2), kTimerSource + 2, 2, false,
       Reach::Own, ResetBy::ItsBlock},
      {kTimerBase + TimerBlock::kBlockRegisters, 0x40, &timers, kNoSource, kNotTimed, false, Reach::Chip,
       ResetBy::EveryReset},
      {kLcdBase, 0x400, &slcdc, kNoSource, kNotTimed, false, Reach::Own, ResetBy::PowerUp},
      {kAicBase, 0x200, &aic, kNoSource, kNotTimed, false, Reach::Chip, ResetBy::EveryReset},
      {kDbguBase, 0x200, &dbgu, kSystemSource, 4, false, Reach::Own, ResetBy::EveryReset},
      {kPioBase, kPioSpan, &pio[0], kPioSource, kNotTimed, false, Reach::Pins, ResetBy::EveryReset},
      {kPioBase + kPioSpan, kPioSpan, &pio[1], kPioSource + 1, kNotTimed, false, Reach::Pins, ResetBy::EveryReset},
      {kPioBase + 2 * kPioSpan, kPioSpan, &pio[2], kPioSource + 2, kNotTimed, false, Reach::Pins, ResetBy::EveryReset},
      {kPmcBase, 0x100, &pmc, kSystemSource, 5, false, Reach::Chip, ResetBy::EveryReset, true},
      {kRstcBase, 0x10, &rstc, kNoSource, kNotTimed, false, Reach::Chip, ResetBy::None},
      {kSupcBase, 0x30, &supc, kNoSource, 6, true, Reach::Chip, ResetBy::PowerUp},
      {kPitBase, 0x10, &pit, kSystemSource, 3, false, Reach::Own, ResetBy::EveryReset},
      {kWdtBase, 0x10, &wdt, kSystemSource, 7, false, Reach::Chip, ResetBy::EveryReset},
      {kRtcBase, 0x30, &rtc, kSystemSource, 8, true, Reach::Own, ResetBy::PowerUp},
      {kMcBase, 0x100, &mc, kNoSource, kNotTimed, false, Reach::Own, ResetBy::EveryReset},
  }};
  // Read from the rows.
  std::array<Mapping, kRegions> decode{};
  mutable const Mapping *lastDecoded = nullptr;  // a core polls one register at a time
  std::vector<InterruptWire> wires;
  std::array<TimedPeripheral, 9> timed{};
  Scheduler::Event wakeupDebounce;
  VirtualTime synced{0, 0};  // the time the timed peripherals were last brought to

  PinNetwork pins;
  WakeupDetector wakeup;

  unsigned cyclesPerAccess = 0;

  // The master clock the core and the board see: coreOff ? 0 :
  // pmc.masterClockHz(), which changes only with a PMC write, a reset or the
  // core going off or on. Each of those ends in afterChange, which sets it
  // again (as does a snapshot's restore); a bus master asks for it with every
  // access.
  uint32_t masterHz = 0;

  bool coreOff = false;
  bool offMode = false;
  bool idle = false;
  bool idleReported = false;
  ResetType lastReset = ResetType::PowerUp;
  bool busError = false;

  ChipListener *listener = nullptr;
  std::function<void(const Access &)> trace;
  std::deque<ListenerEvent> events;
  bool dispatching = false;
  bool irqReported = false;
  bool fiqReported = false;

  // Memories.
  uint8_t *memory(uint32_t address, bool &writable);
  uint32_t memoryRead(uint8_t *bytes, unsigned width) const;
  void memoryWrite(uint8_t *bytes, uint32_t value, unsigned width) const;

  const Mapping *decodePeripheral(uint32_t address, uint32_t &offset) const {
    if (lastDecoded != nullptr && address - lastDecoded->base < lastDecoded->size) {
      offset = address - lastDecoded->base;
      return lastDecoded;
    }
    return decodeAnew(address, offset);
  }
  const Mapping *decodeAnew(uint32_t address, uint32_t &offset) const;

  // The interrupt lines of a peripheral as bits: the AIC's are its own
  // state, every other peripheral has one line into it.
  int lineState(const Peripheral *p) const {
    return p == &aic ? (aic.irq() ? 1 : 0) | (aic.fiq() ? 2 : 0) : (p->irq() ? 1 : 0);
  }
  // After an access that changed only p: its next event queued anew.
  void rescheduleOne(const Mapping &m);
  // The queue holds p's next event as p reports it now (what a pure read relies on).
  bool queuedAsDue(const Mapping &m) const {
    if (m.timed == kNotTimed) return true;
    const Scheduler::Event &e = timed[static_cast<size_t>(m.timed)].event;
    const Deadline due = m.peripheral->nextEvent();
    return e.queued ? e.due.clock == due.clock && e.due.at == due.at : due.at == kNever;
  }

  // settle: what the access may have changed beyond the peripheral it reached.
  uint32_t busRead(uint32_t address, unsigned width, Settle &settle);
  void busWrite(uint32_t address, uint32_t value, unsigned width, Settle &settle);
  void settleAfterAccess(Settle settle);
  void accessTime();
  void traceAccess(uint32_t address, uint32_t value, unsigned width, bool write) const;

  // Time.
  uint64_t now() const { return scheduler.ticks(); }
  uint32_t currentMasterHz() const { return coreOff ? 0 : pmc.masterClockHz(); }
  void bringUpToDate();
  void afterChange();
  void updateInputs();
  void reschedule();

  // Power, reset, pins, interrupts, events.
  void resetCore();
  void powerOn(ResetType type);
  void performReset(ResetType type);
  void enterCoreOff(bool backupMode);
  void applyPending();
  bool checkWakeup();
  void settle();
  // After most accesses there is nothing to tell the listener.
  void dispatch() {
    if (!dispatching && !events.empty()) dispatchEvents();
  }
  void dispatchEvents();
};

// ---------------------------------------------------------------- memories

inline uint8_t *Chip::Impl::memory(uint32_t address, bool &writable) {
  writable = true;
  switch (address & kAreaMask) {
    case 0x00000000:
      // Boot memory (flash) until the remap toggles SRAM1 in.
      if (mc.remapped()) return &sram[address % kSramSize];
      writable = false;
      return &flash[address % kFlashSize];
    case kFlashBase: writable = false; return &flash[address % kFlashSize];
    case kSramBase: return &sram[address % kSramSize];
    case kBackupRamBase: return &backup[address % kBackupRamSize];
    default: return nullptr;
  }
}

uint32_t Chip::Impl::memoryRead(uint8_t *bytes, unsigned width) const {
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= uint32_t{bytes[i]} << (8 * i);
  return value;
}

void Chip::Impl::memoryWrite(uint8_t *bytes, uint32_t value, unsigned width) const {
  for (unsigned i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// ------------------------------------------------------------- peripherals

const Mapping *Chip::Impl::decodeAnew(uint32_t address, uint32_t &offset) const {
  auto after = std::upper_bound(decode.begin(), decode.end(), address,
                                [](uint32_t a, const Mapping &m) { return a < m.base; });
  if (after == decode.begin()) return nullptr;
  const Mapping &m = *(after - 1);
  offset = address - m.base;
  if (offset >= m.size) return nullptr;
  lastDecoded = &m;
  return &m;
}

// --------------------------------------------------------------------- bus

// A read changes at most the peripheral it reads (flags that clear on read,
// the AIC's priority stack), and so does a write to a peripheral whose
// writes reach nothing else (Reach::Own). Between two events every other
// peripheral shows the same, so only this one is brought to the present.
// The chip settles only when the access moved an interrupt line; otherwise
// only this peripheral's next event is queued anew. A peripheral whose reads
// change nothing (pureReads) is only brought to the present and read.
uint32_t Chip::Impl::busRead(uint32_t address, unsigned width, Settle &settle) {
  if (width != 1 && width != 2 && width != 4) {
    busError = true;
    return 0;
  }
  if (coreOff) return 0;
  address &= ~(width - 1);
  bool writable = false;
  if (uint8_t *bytes = memory(address, writable)) return memoryRead(bytes, width);
  uint32_t value = 0, offset = 0;
  const Mapping *m = width == 4 ? decodePeripheral(address, offset) : nullptr;
  if (!m) {
    busError = true;
    return 0;
  }
  Peripheral *p = m->peripheral;
  if (m->timed != kNotTimed) p->advanceTo(scheduler.now());
  if (m->pureReads) {  // a core polling the PMC for its clocks
#ifndef NDEBUG
    const int linesBefore = lineState(p);
#endif
    if (!p->read(offset, value)) {
      busError = true;
      return 0;
    }
    assert(lineState(p) == linesBefore && queuedAsDue(*m));
    return value;
  }
  const int linesBefore = lineState(p);
  if (!p->read(offset, value)) {
    busError = true;
    return 0;
  }
  rescheduleOne(*m);
  if (lineState(p) != linesBefore) settle = Settle::Lines;
  return value;
}

void Chip::Impl::rescheduleOne(const Mapping &m) {
  if (m.timed == kNotTimed) return;
  scheduler.schedule(timed[static_cast<size_t>(m.timed)].event, m.peripheral->nextEvent());
}

void Chip::Impl::busWrite(uint32_t address, uint32_t value, unsigned width, Settle &settle) {
  if (width != 1 && width != 2 && width != 4) {
    busError = true;
    return;
  }
  if (coreOff) return;
  address &= ~(width - 1);
  bool writable = false;
  if (uint8_t *bytes = memory(address, writable)) {
    if (writable) memoryWrite(bytes, value, width);
    return;
  }
  uint32_t offset = 0;
  const Mapping *m = width == 4 ? decodePeripheral(address, offset) : nullptr;
  if (!m) {
    busError = true;
    return;
  }
  Peripheral *p = m->peripheral;
  if (m->writesReach == Reach::Own) {
    // Like a read: only this peripheral is brought to the present.
    if (m->timed != kNotTimed) p->advanceTo(scheduler.now());
    const int linesBefore = lineState(p);
    if (!p->write(offset, value)) {
      busError = true;
      return;
    }
    rescheduleOne(*m);
    if (lineState(p) != linesBefore) settle = Settle::Lines;
    return;
  }
  if (m->writesReach == Reach::Pins) {
    // The pins follow at once; nothing timed depends on them.
    if (!p->write(offset, value)) busError = true;
    settle = Settle::Lines;
    return;
  }
  settle = Settle::Chip;
  bringUpToDate();
  if (!p->write(offset, value)) {
    busError = true;
    return;
  }
  applyPending();
}

// Lines: the pins and the interrupt lines settle, and only when that starts
// an idle processor again does the rest of the chip follow.
void Chip::Impl::settleAfterAccess(Settle kind) {
  if (kind == Settle::Lines) {
    const bool wasIdle = idle;
    settle();
    if (idle == wasIdle) return;
  }
  if (kind != Settle::None) afterChange();
}

void Chip::Impl::accessTime() {
  if (cyclesPerAccess == 0 || coreOff) return;
  if (scheduler.masterClockHz() != 0) {
    scheduler.advanceCycles(cyclesPerAccess);
  } else {
    scheduler.advanceTicks(1);  // no master clock: let the slow clock (and the watchdog) move on
  }
}

void Chip::Impl::traceAccess(uint32_t address, uint32_t value, unsigned width, bool write) const {
  if (trace) trace(Access{now(), address, value, static_cast<uint8_t>(width), write});
}

// -------------------------------------------------------------------- time

Chip::Impl::Impl() {
  for (size_t i = 0; i < rows.size(); ++i) {
    const PeripheralRow &row = rows[i];
    decode[i] = Mapping{row.base, row.size, row.peripheral, row.timed, row.writesReach, row.pureReads};
    if (row.source != kNoSource) wires.push_back(InterruptWire{row.peripheral, static_cast<unsigned>(row.source)});
    if (row.timed != kNotTimed) timed.at(static_cast<size_t>(row.timed)) = TimedPeripheral{row.peripheral, row.backupDomain, {}};
  }
  for (TimedPeripheral &t : timed) t.event.fire = [this] { afterChange(); };
  wakeupDebounce.fire = [this] { afterChange(); };
}

// Every peripheral is brought to the present before anything looks at it or
// changes what it depends on.
void Chip::Impl::bringUpToDate() {
  VirtualTime t = scheduler.now();
  if (t.ticks == synced.ticks && t.cycles == synced.cycles) return;
  synced = t;
  for (TimedPeripheral &p : timed) p.peripheral->advanceTo(t);
}

// After an access, a control or an event: resets and power changes take
// effect, the lines settle, and every peripheral's next event is queued anew.
void Chip::Impl::afterChange() {
  bringUpToDate();
  applyPending();
  settle();
  updateInputs();
  masterHz = currentMasterHz();
  scheduler.setMasterClock(masterHz);
  reschedule();
}

void Chip::Impl::updateInputs() {
  for (unsigned n = 0; n < TimerBlock::kChannels; ++n) {
    timers.channel(n).setClocked(!coreOff && pmc.peripheralClock(kTimerSource + n));
  }
  wdt.setProcessorState(idle, coreOff);
  rtc.setRunning(supc.rtcPowered() && !offMode);
  slcdc.setInputs(!coreOff && pmc.peripheralClock(kLcdSource), supc.lcdPowered() && !offMode);
}

void Chip::Impl::reschedule() {
  for (TimedPeripheral &p : timed) {
    bool frozen = coreOff && !p.backupDomain;
    scheduler.schedule(p.event, frozen ? Deadline{} : p.peripheral->nextEvent());
  }
  scheduler.schedule(wakeupDebounce, coreOff ? wakeup.deadline(supc) : Deadline{});
}

// ---------------------------------------------------------- power and reset

void Chip::Impl::resetCore() {
  for (const PeripheralRow &row : rows) {
    if (row.reset == ResetBy::EveryReset) row.peripheral->reset();
  }
  pins.invalidate();
  idle = false;
  idleReported = false;
}

void Chip::Impl::powerOn(ResetType type) {
  if (type == ResetType::PowerUp) {
    slcdc.setInputs(false, false);  // the LCD supply is off after a power-up
    for (const PeripheralRow &row : rows) {
      if (row.reset == ResetBy::PowerUp) row.peripheral->reset();
    }
  }
  if (type == ResetType::WakeUp && !supc.keepBackupRam()) backup.fill(kLostMemoryByte);
  if (type == ResetType::PowerUp || type == ResetType::WakeUp) sram.fill(kLostMemoryByte);
  resetCore();
  coreOff = offMode = false;
  (void)rstc.takeRequest();
  rstc.setResetType(static_cast<uint32_t>(type));
  lastReset = type;
  wakeup.arm();
  scheduler.restartPhase();
}

void Chip::Impl::performReset(ResetType type) {
  powerOn(type);
  events.push_back(ListenerEvent{ListenerEvent::Kind::Reset, type, false, false});
}

void Chip::Impl::enterCoreOff(bool backupMode) {
  coreOff = true;
  offMode = !backupMode;
  idle = false;
  // Off mode drops the backup supply as well.
  if (offMode) backup.fill(kLostMemoryByte);
  wakeup.coreOff();
  events.push_back(ListenerEvent{ListenerEvent::Kind::CoreOff, ResetType::PowerUp, backupMode, false});
}

void Chip::Impl::applyPending() {
  if (wdt.takeResetRequest()) performReset(ResetType::Watchdog);
  switch (rstc.takeRequest()) {
    case ResetController::Request::Processor: performReset(ResetType::Software); break;
    case ResetController::Request::Peripherals: resetCore(); break;
    case ResetController::Request::None: break;
  }
  switch (supc.takePowerDown()) {
    case SupplyController::PowerDown::Backup: enterCoreOff(true); break;
    case SupplyController::PowerDown::Off: enterCoreOff(false); break;
    case SupplyController::PowerDown::None: break;
  }
  if (pmc.stopRequested() && !coreOff) {
    idle = true;
    idleReported = false;
  }
}

// -------------------------------------------------------- pins and wake-up

bool Chip::Impl::checkWakeup() {
  std::optional<WakeupCause> cause = wakeup.check(now(), supc, pins, rtc.alarm(), offMode);
  if (!cause) return false;
  ResetType type = offMode ? ResetType::PowerUp : ResetType::WakeUp;
  performReset(type);
  if (type == ResetType::WakeUp) supc.recordWakeup(cause->byPin, cause->byInputs, cause->activeInputs);
  return true;
}

void Chip::Impl::settle() {
  for (;;) {
    for (PioController &p : pio) {
      if (p.takeWritten()) pins.invalidate();
    }
    pins.resolve(pio);
    for (unsigned p = 0; p < kPioCount; ++p) {
      pio[p].sample(pins.levels(p), !coreOff && pmc.peripheralClock(kPioSource + p));
    }
    uint32_t sources = 0;
    if (!coreOff) {
      for (const InterruptWire &w : wires) {
        if (w.peripheral->irq()) sources |= 1u << w.source;
      }
    }
    aic.setSourceLevels(sources);
    if (supc.takeArmed()) wakeup.arm();
    wakeup.observe(now(), supc, pins);
    if (coreOff && checkWakeup()) continue;
    break;
  }
  bool irq = !coreOff && aic.irq();
  bool fiq = !coreOff && aic.fiq();
  // Any interrupt that reaches the processor starts its clock again.
  if (idle && (irq || fiq)) {
    idle = false;
    pmc.startProcessorClock();
  }
  if (idle && !idleReported) {
    idleReported = true;
    events.push_back(ListenerEvent{ListenerEvent::Kind::Idle, ResetType::PowerUp, false, false});
  }
  if (irq != irqReported || fiq != fiqReported) {
    irqReported = irq;
    fiqReported = fiq;
    events.push_back(ListenerEvent{ListenerEvent::Kind::Lines, ResetType::PowerUp, irq, fiq});
  }
}

void Chip::Impl::dispatchEvents() {
  struct Guard {
    bool &flag;
    ~Guard() { flag = false; }
  } guard{dispatching};
  dispatching = true;
  while (!events.empty()) {
    ListenerEvent e = events.front();
    events.pop_front();
    if (!listener) continue;
    switch (e.kind) {
      case ListenerEvent::Kind::CoreOff: listener->onCoreOff(e.a); break;
      case ListenerEvent::Kind::Reset: listener->onReset(e.type); break;
      case ListenerEvent::Kind::Idle: listener->onIdle(); break;
      case ListenerEvent::Kind::Lines: listener->onInterruptLines(e.a, e.b); break;
    }
  }
}

// -------------------------------------------------------------- Chip itself

Chip::Chip() : m_impl(std::make_unique<Impl>()) {
  m_impl->flash.fill(0xFF);
  m_impl->powerOn(ResetType::PowerUp);
  m_impl->afterChange();
  m_impl->events.clear();
}

Chip::~Chip() = default;

uint32_t Chip::read(uint32_t address, unsigned width) {
  Impl &d = *m_impl;
  d.accessTime();
  Settle settle = Settle::None;
  uint32_t value = d.busRead(address, width, settle);
  d.traceAccess(address, value, width, false);
  d.settleAfterAccess(settle);
  d.dispatch();
  return value;
}

void Chip::write(uint32_t address, uint32_t value, unsigned width) {
  Impl &d = *m_impl;
  d.accessTime();
  d.traceAccess(address, value, width, true);
  Settle settle = Settle::None;
  d.busWrite(address, value, width, settle);
  d.settleAfterAccess(settle);
  d.dispatch();
}

// Between two events nothing that the chip shows changes but counters, so
// only the events themselves (and register accesses) settle the chip.
void Chip::advanceSlowClock(uint64_t ticks) {
  m_impl->scheduler.advanceTicks(ticks);
  m_impl->dispatch();
}

void Chip::advanceMasterClock(uint64_t cycles) {
  if (m_impl->coreOff) return;
  m_impl->scheduler.advanceCycles(cycles);
  m_impl->dispatch();
}

uint64_t Chip::ticksUntilNextEvent() const { return m_impl->scheduler.ticksUntilNext(); }
uint64_t Chip::cyclesUntilNextEvent() const { return m_impl->scheduler.cyclesUntilNext(); }

uint64_t Chip::cyclesUntilEventOrTick(uint64_t tick) const {
  const Impl &d = *m_impl;
  const uint64_t ticks = tick - std::min(tick, d.now());
  const uint64_t toTick = (ticks * masterClockHz() + kSlowClockHz - 1) / kSlowClockHz;
  return std::min(toTick, d.scheduler.cyclesUntilNext());
}
uint32_t Chip::masterClockHz() const {
  assert(m_impl->masterHz == m_impl->currentMasterHz());
  return m_impl->masterHz;
}
bool Chip::irqLine() const { return m_impl->irqReported; }
bool Chip::fiqLine() const { return m_impl->fiqReported; }
void Chip::setListener(ChipListener *listener) { m_impl->listener = listener; }
void Chip::setTrace(std::function<void(const Access &)> trace) { m_impl->trace = std::move(trace); }

void Chip::powerOn(ResetType type) {
  m_impl->powerOn(type);
  m_impl->afterChange();
  m_impl->dispatch();
}

void Chip::setSupplyMillivolts(int mv) { m_impl->supc.setMillivolts(mv); }

void Chip::setWakeupPin(bool high) {
  m_impl->supc.setWakeupPin(high);
  m_impl->afterChange();
  m_impl->dispatch();
}

void Chip::setSwitch(unsigned pioA, unsigned lineA, unsigned pioB, unsigned lineB, bool closed) {
  m_impl->pins.setSwitch(pioA, lineA, pioB, lineB, closed);
  m_impl->afterChange();
  m_impl->dispatch();
}

void Chip::setPinInput(unsigned pio, unsigned line, bool high) {
  m_impl->pins.setOutsideLevel(pio, line, high);
  m_impl->afterChange();
  m_impl->dispatch();
}

void Chip::setRtcTime(uint32_t bcdHhMmSs) {
  m_impl->rtc.setTime(bcdHhMmSs);
  m_impl->afterChange();
  m_impl->dispatch();
}

std::string Chip::takeSerialOutput() { return m_impl->dbgu.takeOutput(); }

void Chip::putSerialInput(const std::string &bytes) {
  m_impl->dbgu.putInput(bytes);
  m_impl->afterChange();
  m_impl->dispatch();
}

uint8_t *Chip::backupRam() { return m_impl->backup.data(); }
uint8_t *Chip::sram() { return m_impl->sram.data(); }
bool Chip::showSramAt(void *address) const { return m_impl->sramBytes.viewAt(address, 0, kSramSize); }

void Chip::loadFlash(uint32_t offset, const uint8_t *bytes, size_t n) {
  if (offset >= kFlashSize) return;
  std::copy_n(bytes, std::min<size_t>(n, kFlashSize - offset), m_impl->flash.begin() + offset);
}

const uint64_t *Chip::lcdDisplayMemory() const { return m_impl->slcdc.commons(); }
void Chip::setCyclesPerAccess(unsigned cycles) { m_impl->cyclesPerAccess = cycles; }
void Chip::setWakeupDetection(WakeupDetection detection) { m_impl->wakeup.setDetection(detection); }
uint64_t Chip::slowClockTicks() const { return m_impl->now(); }
ResetType Chip::resetType() const { return m_impl->lastReset; }
bool Chip::coreOff() const { return m_impl->coreOff; }
bool Chip::processorIdle() const { return m_impl->idle; }
bool Chip::lcdOn() const { return !m_impl->offMode && m_impl->slcdc.enabled() && m_impl->supc.lcdPowered(); }
void Chip::lcdShown(uint64_t rows[10]) const { m_impl->slcdc.shown(rows); }

bool Chip::pinLevel(unsigned pio, unsigned line) const {
  return m_impl->pins.level(pio, line);
}

uint32_t Chip::rtcTime() const { return m_impl->rtc.time(); }
uint32_t Chip::watchdogCounter() const {
  m_impl->bringUpToDate();  // the counter is counted only when looked at
  return m_impl->wdt.counter();
}

uint32_t Chip::serialBaud() const {
  uint32_t cd = m_impl->dbgu.divider();
  return cd == 0 ? 0 : masterClockHz() / (16 * cd);
}

// ---------------------------------------------------------------- snapshots

namespace {

template <class Impl, class Fields>
void chipFields(Impl &d, Fields &f) {
  f(d.sram, d.backup);
  f(d.aic, d.pmc, d.supc, d.wdt, d.rtc, d.pio, d.dbgu, d.timers, d.pit, d.slcdc, d.rstc, d.mc);
  f(d.scheduler, d.synced.ticks, d.synced.cycles, d.pins, d.wakeup, d.cyclesPerAccess);
  f(d.coreOff, d.offMode, d.idle, d.idleReported, d.lastReset, d.busError, d.irqReported, d.fiqReported);
}

}  // namespace

// The queue holds the timed peripherals' events and the wake-up debounce:
// each is saved by its deadline and its place in the queue.
void Chip::saveState(StateWriter &out) const {
  Impl &d = *m_impl;
  chipFields(d, out);
  std::vector<Scheduler::Event *> events;
  for (TimedPeripheral &t : d.timed) events.push_back(&t.event);
  events.push_back(&d.wakeupDebounce);
  for (Scheduler::Event *e : events) out(e->due.clock, e->due.at);
  std::vector<uint8_t> order;
  for (Scheduler::Event *e : d.scheduler.queue()) {
    order.push_back(static_cast<uint8_t>(std::find(events.begin(), events.end(), e) - events.begin()));
  }
  out(order);
}

bool Chip::restoreState(StateReader &in) {
  Impl &d = *m_impl;
  chipFields(d, in);
  d.masterHz = d.currentMasterHz();
  d.scheduler.forgetNextEventCycle();
  std::vector<Scheduler::Event *> events;
  for (TimedPeripheral &t : d.timed) events.push_back(&t.event);
  events.push_back(&d.wakeupDebounce);
  for (Scheduler::Event *e : events) in(e->due.clock, e->due.at);
  std::vector<uint8_t> order;
  in(order);
  std::vector<Scheduler::Event *> queue;
  for (uint8_t index : order) {
    if (index >= events.size() || std::find(queue.begin(), queue.end(), events[index]) != queue.end()) in.fail();
    if (!in.ok()) break;
    queue.push_back(events[index]);
  }
  if (!in.ok()) return false;
  d.scheduler.replaceQueue(std::move(queue));
  d.events.clear();
  return true;
}

bool Chip::busError() const { return m_impl->busError; }
void Chip::clearBusError() { m_impl->busError = false; }
unsigned Chip::flashWaitStates() const { return m_impl->mc.flashWaitStates(); }
bool Chip::flashReadTooFast() const { return m_impl->mc.flashWaitStates() < flashWaitStatesNeeded(masterClockHz()); }
bool Chip::accessNeedsCheck() const { return m_impl->busError || flashReadTooFast(); }
bool Chip::rtcPowered() const { return m_impl->rtc.powered(); }

}  // namespace chip
