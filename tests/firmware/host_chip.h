// Runs the firmware sources on the host against the chip model: every
// ReadChip and WriteChip goes to the bound chip, interrupts are served the
// way the board's interrupt entry serves them, and code that never returns
// on the board ends with an exception when the chip powers the core off or
// resets it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "chip.h"

namespace host_chip {

// The core supply went off (sleep or off state).
struct CoreOff {
  bool backupMode;
};

// The chip reset the processor (watchdog, software reset, wake-up).
struct ChipReset {
  chip::ResetType type;
};

// The firmware waits for something that no test step will bring.
struct Stalled : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Binds one chip to the access layer for its lifetime; one at a time.
class Session : private chip::ChipListener {
 public:
  // record, when given, is the host's copy of a block of backup RAM (the
  // game record at the start of it): it is read from the chip now and
  // written back before every bus access, so the chip always holds what the
  // firmware last wrote there, also at the moment it powers off.
  explicit Session(chip::Chip &chip, void *record = nullptr, std::size_t recordBytes = 0);
  ~Session() override;
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // The processor's IRQ mask: clear until the start-up code opens it.
  void setInterruptsEnabled(bool enabled) { m_interruptsEnabled = enabled; }
  // Called when the firmware stops the processor clock, before the layer
  // lets model time run until an interrupt arrives.
  void setIdleHook(std::function<void()> hook) { m_idleHook = std::move(hook); }
  // Called before every read, with the address about to be read.
  void setReadHook(std::function<void(std::uint32_t)> hook) { m_readHook = std::move(hook); }
  // Called before every access: address, write or read, the value written
  // (0 for a read).
  using AccessHook = std::function<void(std::uint32_t, bool, std::uint32_t)>;
  void setAccessHook(AccessHook hook) { m_accessHook = std::move(hook); }
  // Called before every access and after every slow-clock tick of an idle,
  // which then advances one tick at a time: a test can change pins at the
  // model time it wants. May throw Stalled to end a run.
  void setStepHook(std::function<void()> hook) { m_stepHook = std::move(hook); }

  chip::Chip &chip() { return m_chip; }
  std::uint64_t accesses() const { return m_accesses; }
  unsigned idles() const { return m_idles; }

  std::uint32_t read(std::uint32_t address);
  void write(std::uint32_t address, std::uint32_t value);

 private:
  void onCoreOff(bool backupMode) override;
  void onReset(chip::ResetType type) override;
  void onIdle() override;

  void beforeAccess();
  void afterAccess();
  void waitForInterrupt();
  void serveInterrupts();

  chip::Chip &m_chip;
  void *m_record;
  std::size_t m_recordBytes;
  bool m_interruptsEnabled = false;
  bool m_inHandler = false;
  bool m_coreOff = false;
  bool m_backupMode = false;
  bool m_reset = false;
  chip::ResetType m_resetType = chip::ResetType::PowerUp;
  bool m_idle = false;
  unsigned m_idles = 0;
  std::uint64_t m_accesses = 0;
  std::function<void()> m_idleHook;
  std::function<void(std::uint32_t)> m_readHook;
  AccessHook m_accessHook;
  std::function<void()> m_stepHook;
};

}  // namespace host_chip
