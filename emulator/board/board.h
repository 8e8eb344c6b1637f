// The calculator board: the firmware image on the emulated ARM7TDMI in front
// of the chip model, in virtual time.
//
// Virtual time is the chip's slow clock (32768 Hz ticks). It moves only when
// the board is told to run (runFor, runUntilQuiet); while the core runs it
// follows the core's cycles at the master clock the PMC selects; while the
// processor idles or the core is unpowered it jumps ahead to the chip's
// next event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arm7_core.h"
#include "chip.h"
#include "firmware_image.h"
#include "power_stats.h"
#include "shared_bytes.h"

namespace board {

// Master-clock cycles one instruction costs, before flash wait states (see docs/board.md).
inline constexpr uint32_t kCyclesPerInstruction = 2;

struct BoardConfig {
  int supplyMillivolts = 3000;
  uint32_t cyclesPerInstruction = kCyclesPerInstruction;
  // Which reading of the wake-up inputs' transition detection the chip models.
  chip::WakeupDetection wakeupDetection = chip::WakeupDetection::FromArming;
};

enum class BoardMode { Running, Idle, Backup, Off, Faulted };
const char *boardModeName(BoardMode mode);

uint64_t ticksFromMs(uint64_t ms);

class Board final : private cpu::CoreHost, private chip::ChipListener {
 public:
  Board(const FirmwareImage &image, const BoardConfig &config);
  ~Board() override;
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // Power-up reset: the battery goes in. Backup RAM keeps what it holds.
  void powerUp();
  // A reset of that type now, as the chip would make it (a debugger's reset).
  void reset(chip::ResetType type);
  // Runs ticks of virtual time (less when the image faults).
  void runFor(uint64_t ticks);
  // Runs until the board is asleep, off or idle, at most limit ticks. True when it got there.
  bool runUntilQuiet(uint64_t limit);
  void setKey(int code, bool down);
  // A reset from outside the firmware (a test's injected wake-up or
  // watchdog reset), applied at once.
  void injectReset(chip::ResetType type);
  // Told of each powerUp, runFor, runUntilQuiet and setKey once it is done
  // (with the time it was called at), so that a recorder can keep every
  // input of a board whose driver makes these calls from several places
  // (the window: its own keys, its time slices and a test-bench session's).
  enum class Call { PowerUp, RunFor, RunUntilQuiet, SetKey };
  using CallObserver = std::function<void(Call call, uint64_t tick, uint64_t value)>;
  void setCallObserver(CallObserver observer) { m_callObserver = std::move(observer); }

  BoardMode mode() const;
  bool faulted() const { return m_faulted; }
  const cpu::CoreFault &fault() const { return m_core.fault(); }
  std::string faultReport() const;
  uint64_t now() const { return m_chip.slowClockTicks(); }
  chip::Chip &chip() { return m_chip; }
  const chip::Chip &chip() const { return m_chip; }
  const cpu::Arm7Core &core() const { return m_core; }
  cpu::Arm7Core &core() { return m_core; }  // for a debugger: registers, breakpoints, watches
  // The core stopped for a debugger (cpu::RunEnd::DebugStop): runFor and
  // runUntilQuiet return at once until the core's stop is cleared.
  bool debugStopped() const { return m_core.debugStop().kind != cpu::DebugStop::None; }
  PowerStats powerStats() const;
  std::string takeSerialOutput() { return m_chip.takeSerialOutput(); }
  // Sees every peripheral write first; false drops it (a fault injected
  // into the model, e.g. a watchdog restart that never arrives).
  // Snapshots of the whole board: core, chip (flash excepted: it is the
  // image's), the power report's counters and the board's own bookkeeping.
  // restoreState refuses, with the reason, a snapshot of another image or
  // configuration, or bytes that do not read back; the board is then as
  // before only if the reason is the image or configuration.
  std::vector<uint8_t> saveState() const;
  bool restoreState(const std::vector<uint8_t> &bytes, std::string *error);
  void saveState(chip::StateWriter &out) const;
  bool restoreState(chip::StateReader &in, std::string *error);
  // FNV-1a over the flash as loaded: which image a snapshot belongs to.
  uint64_t imageHash() const { return m_imageHash; }

  void setWriteFilter(std::function<bool(uint32_t address, uint32_t value)> filter) { m_writeFilter = std::move(filter); }

 private:
  bool runUntilQuietFrom(uint64_t start, uint64_t limit);
  // CoreHost.
  uint32_t peripheralRead(uint32_t address, unsigned width) override;
  void peripheralWrite(uint32_t address, uint32_t value, unsigned width) override;
  void onCycleLimit() override;
  // ChipListener.
  void onCoreOff(bool backupMode) override;
  void onReset(chip::ResetType type) override;
  void onIdle() override;
  void onInterruptLines(bool irq, bool fiq) override;

  void mapMemories();
  void mapAddressZero(bool ram, bool readWaits = true);
  bool ramAtZero();
  void updateFetchCost();
  void applyFetchCost();
  void checkBus(uint32_t address, unsigned width, bool write);
  void checkFlashTiming();
  void syncChip();
  void step(uint64_t target);
  void runCore(uint64_t target);
  void idleStep(uint64_t target);
  void offStep(uint64_t target);
  void handleEvents();
  uint64_t sliceCycles() const;
  void noteWatchdogRestart();
  void closeKeyEpisode();
  void measureStacks();

  const FirmwareImage &m_image;
  BoardConfig m_config;
  // The flash in shared memory, so that address 0 can show its first bytes
  // through a host view (m_zeroView) as well as SRAM1's.
  chip::SharedBytes m_flash{chip::kFlashSize};
  std::unique_ptr<chip::ViewWindow> m_zeroView;  // what the core sees at 0, where the host can switch it
  uint64_t m_imageHash = 0;
  chip::Chip m_chip;
  cpu::Arm7Core m_core;
  bool m_ramAtZero = false;
  bool m_zeroMapped = false;  // address 0 shows the memory m_ramAtZero names
  CallObserver m_callObserver;
  bool m_faulted = false;
  bool m_resetPending = false;
  bool m_remapPending = false;
  uint64_t m_syncedCycles = 0;
  uint64_t m_runTarget = 0;
  std::function<bool(uint32_t, uint32_t)> m_writeFilter;
  bool m_offIsBackup = true;
  uint32_t m_flashWaits = 0;  // FMR's flash wait states as last read

  PowerStats m_stats;
  // m_stats.runningCycles' count for the clock last seen, so that a sync
  // (every peripheral access) does not look the clock up in the map.
  uint64_t *m_runningCount = nullptr;
  uint32_t m_runningHz = 0;
  std::optional<uint64_t> m_lastWatchdogRestart;
  struct OpenEpisode {
    int code;
    uint64_t instructions;
    uint64_t cycles;
    template <class Fields>
    void stateFields(Fields &&f) {
      f(code, instructions, cycles);
    }
  };
  std::optional<OpenEpisode> m_episode;
};

}  // namespace board
