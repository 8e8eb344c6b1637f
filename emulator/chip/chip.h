// Model of the AT91SAM7L128 behind its addresses.
//
// A bus master (the host firmware tests now, a CPU emulator later) reads and
// writes by address and width, advances time, and listens for the interrupt
// lines, idle, core-off and reset events. Nothing here knows the firmware.
//
// Bus rules of the model:
// - Widths 1, 2 and 4 bytes, little-endian. The address is aligned down to
//   the width (rotating a misaligned word load is the processor's business).
// - Memories (flash, SRAM1, backup RAM, address 0) take every width. Flash
//   ignores writes. Inside its 1 MB area a memory repeats (mirrors).
// - Peripheral registers take 32-bit accesses only. Another width reads 0,
//   writes nothing and sets the bus-error flag.
// - An address that the model does not decode (reserved areas, registers of
//   peripherals that are not modelled) reads 0, writes nothing and sets the
//   bus-error flag. The flag stays set until clearBusError().
// - While the core supply is off (backup or off mode) bus accesses are
//   ignored and read 0; only advanceSlowClock() moves time then.
//
// Time: one slow-clock tick is 1/32768 s. advanceMasterClock() converts
// cycles of the current master clock into slow ticks; advanceSlowClock() runs
// the master-clock peripherals (timers, PIT, debug unit) for the matching
// number of master cycles. Every status bit that waits for the hardware (PLL
// lock, master clock ready, RTC update acknowledge, supply-monitor
// measurement, serial transmit) becomes set only after model time passes.
// For host code that polls status bits without a clock of its own,
// setCyclesPerAccess() lets every bus access advance the master clock.
//
// Events: listener calls are made after the access or time step that caused
// them has completed, so the chip is consistent when the listener runs (and
// the listener may throw to unwind the code that made the access). A chip
// reset (watchdog, software, wake-up) is applied first and reported with
// onReset() afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "state_fields.h"

namespace chip {

enum class ResetType : uint32_t { PowerUp = 0, WakeUp = 1, Watchdog = 2, Software = 3, User = 4, Brownout = 5 };

// One traced bus access. time is in slow-clock ticks since the chip was made.
struct Access {
  uint64_t time;
  uint32_t address;
  uint32_t value;
  uint8_t width;
  bool write;
};

class ChipListener {  // events out of the chip, for a CPU emulator or a test
 public:
  virtual ~ChipListener() = default;
  virtual void onCoreOff(bool backupMode) { (void)backupMode; }  // supply controller switched the core off
  virtual void onReset(ResetType type) { (void)type; }            // processor reset (watchdog, software, wake-up)
  virtual void onIdle() {}                                        // processor clock stopped until the next interrupt
  virtual void onInterruptLines(bool irq, bool fiq) { (void)irq; (void)fiq; }
};

// PIO controllers for setSwitch(), setPinInput() and pinLevel().
enum Pio : unsigned { PioA = 0, PioB = 1, PioC = 2 };

// Wake-up inputs WKUP0-15 of the supply controller: the model puts input n on
// PIOC line n. An enabled input wakes the core from backup mode after a
// transition to its active level (WUIR bit 16 + n clear: high-to-low, set:
// low-to-high) held for the debounce time of WUMR bits 12-14. A line that
// already is at that level when it is armed never wakes the core.
// Detection counts from the WUIR write that arms the input (FromArming, the
// default) or, in the other reading of the chip's documentation, only from
// the moment the core goes off (FromBackupEntry).
enum class WakeupDetection { FromArming, FromBackupEntry };
struct WakeupInputLine {
  unsigned pio;
  unsigned line;
};
inline constexpr WakeupInputLine kWakeupInputLines[16] = {
    {PioC, 0}, {PioC, 1}, {PioC, 2},  {PioC, 3},  {PioC, 4},  {PioC, 5},  {PioC, 6},  {PioC, 7},
    {PioC, 8}, {PioC, 9}, {PioC, 10}, {PioC, 11}, {PioC, 12}, {PioC, 13}, {PioC, 14}, {PioC, 15}};

inline constexpr uint32_t kSlowClockHz = 32768;
inline constexpr uint32_t kMainClockHz = 1900000;  // the fast RC oscillator, counted as exactly this
inline constexpr uint32_t kFlashBase = 0x00100000, kFlashSize = 128 * 1024;
inline constexpr uint32_t kSramBase = 0x00200000, kSramSize = 4 * 1024;
inline constexpr uint32_t kBackupRamBase = 0x00300000, kBackupRamSize = 2 * 1024;
inline constexpr uint32_t kLcdDisplayMemory = 0xFFFB4200;
// Above this master clock a flash read needs one wait state (FMR bits 8-11).
inline constexpr uint32_t kFlashNoWaitMaxHz = 15000000;
constexpr unsigned flashWaitStatesNeeded(uint32_t masterClockHz) { return masterClockHz > kFlashNoWaitMaxHz ? 1 : 0; }
// Memory whose contents are lost (SRAM1 on power-up and wake-up, backup RAM
// when the core goes off without the keep-backup-RAM bit) reads back as this.
inline constexpr uint8_t kLostMemoryByte = 0xA5;

class Chip {
 public:
  Chip();  // as after a power-up reset: flash erased (0xFF), battery 3.0 V, wake-up pin high
  ~Chip();
  Chip(const Chip &) = delete;
  Chip &operator=(const Chip &) = delete;

  uint32_t read(uint32_t address, unsigned width);  // width 1, 2 or 4 bytes, little-endian
  void write(uint32_t address, uint32_t value, unsigned width);
  void advanceSlowClock(uint64_t ticks);     // 32768 Hz ticks; RTC, watchdog, PLL lock, debounce follow
  void advanceMasterClock(uint64_t cycles);  // cycles of the current master clock; ignored while the core is off
  uint32_t masterClockHz() const;            // 0 while the core is off or the selected PLL is stopped
  // Slow-clock ticks until the next thing the model has scheduled happens (a timer
  // or PIT compare, an RTC second or alarm, the watchdog running out, a debounce
  // ending, a PLL lock, a serial byte leaving...): 0 when one is due now,
  // UINT64_MAX when nothing is scheduled. A CPU emulator that idles, sleeps or is
  // off jumps time by this much.
  uint64_t ticksUntilNextEvent() const;
  // The same in cycles of the current master clock, for a running core
  // (UINT64_MAX when nothing is scheduled or the master clock is stopped).
  uint64_t cyclesUntilNextEvent() const;
  // Cycles of the current master clock until the next event or until the
  // slow clock reaches tick (rounded up), whichever comes first: 0 once
  // tick is reached or without a master clock. What a core may run before
  // it must look again, asked after every access.
  uint64_t cyclesUntilEventOrTick(uint64_t tick) const;
  bool irqLine() const;
  bool fiqLine() const;
  void setListener(ChipListener *listener);
  void setTrace(std::function<void(const Access &)> trace);  // every bus access, in order; empty = off
  // Resets every peripheral as that reset would. PowerUp resets everything
  // but flash and backup RAM (whose power-up contents are undefined: the
  // model keeps what the test put there); the other types keep the
  // supply controller, RTC, LCD controller and backup RAM. WakeUp loses
  // SRAM1, and the backup RAM too unless the keep-backup-RAM bit is set.
  // No listener event: the caller asked for it.
  void powerOn(ResetType type);

  // Test controls.
  void setSupplyMillivolts(int mv);  // battery, seen by the supply monitor
  void setWakeupPin(bool high);      // the dedicated wake-up (ON key) pin, SUPC SR bit 12; active low
  // A key of the matrix: connects two PIO lines. Lines joined by closed
  // switches share one level: low if any of them drives low, else high if
  // any drives high or has its pull-up on, else the level set by setPinInput.
  void setSwitch(unsigned pioA, unsigned lineA, unsigned pioB, unsigned lineB, bool closed);
  void setPinInput(unsigned pio, unsigned line, bool high);  // outside level of an undriven line (default low)
  void setRtcTime(uint32_t bcdHhMmSs);
  std::string takeSerialOutput();  // bytes the debug unit sent (a byte counts once it enters the shift register)
  void putSerialInput(const std::string &bytes);  // bytes for the debug unit to receive
  uint8_t *backupRam();                       // 2 KB at 0x00300000
  uint8_t *sram();                            // 4 KB at 0x00200000
  // Shows SRAM1's bytes at a host address too (page-aligned, a page of its
  // own: SharedBytes::viewAt); false where the host cannot.
  bool showSramAt(void *address) const;
  void loadFlash(uint32_t offset, const uint8_t *bytes, size_t n);
  const uint64_t *lcdDisplayMemory() const;  // the SLCDC display memory as ten 64-bit commons
  void setCyclesPerAccess(unsigned cycles);   // master cycles each bus access takes (default 0)
  void setWakeupDetection(WakeupDetection detection);  // see WakeupDetection

  // Observations.
  uint64_t slowClockTicks() const;  // since the chip was made; never reset
  ResetType resetType() const;      // of the last reset
  bool coreOff() const;
  bool processorIdle() const;       // processor clock stopped (PMC SCDR bit 0) until an interrupt
  bool lcdOn() const;               // controller enabled and LCD supply on: the display memory is shown
  // The segments lit on the glass: the display memory of the commons and
  // segments the SLCDC mode register drives, as its display mode shows it;
  // all 0 unless lcdOn().
  void lcdShown(uint64_t rows[10]) const;
  bool pinLevel(unsigned pio, unsigned line) const;
  uint32_t rtcTime() const;         // packed BCD 0x00HHMMSS
  uint32_t watchdogCounter() const; // in units of 128 slow ticks
  uint32_t serialBaud() const;      // master clock / (16 x CD); 0 when CD is 0
  bool busError() const;
  void clearBusError();
  unsigned flashWaitStates() const;  // as FMR sets them
  // The RTC's supply (SUPC MR bit 18) is on. Without it an RTC register
  // access is a bus error.
  bool rtcPowered() const;
  // A flash read now would come too early for the flash: the master clock
  // needs more wait states than FMR sets. The model cannot say what such a
  // read returns; a bus master reports it.
  bool flashReadTooFast() const;
  // busError() or flashReadTooFast(): an access a bus master must look at
  // more closely (one question after each access instead of two).
  bool accessNeedsCheck() const;

  // Snapshots: everything but flash (which the image gives) and the
  // listener and trace. restoreState takes only what saveState wrote for a
  // chip of this build; false (the chip then in no sound state: restore
  // another snapshot or power it up) when the bytes run out or make no sense.
  void saveState(StateWriter &out) const;
  bool restoreState(StateReader &in);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace chip
