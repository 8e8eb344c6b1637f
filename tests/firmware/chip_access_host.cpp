// Host implementation of the chip access layer, over the chip model.
#include <cstring>
#include <vector>

#include "at91sam7l128.h"
#include "chip_access.h"
#include "host_chip.h"

namespace host_chip {
namespace {

Session *Current = nullptr;

// Handler words on the host are indexes into this table, spaced like code
// addresses so that they never read as 0 (an unset handler).
std::vector<TInterruptHandler> &Handlers() {
  static std::vector<TInterruptHandler> handlers;
  return handlers;
}
constexpr std::uint32_t kHandlerWordBase = 0x1000;

// Master clock cycles of one access plus the instructions around it.
constexpr unsigned kCyclesPerAccess = 8;
// Bounds a run whose firmware loops without end.
constexpr std::uint64_t kAccessLimit = 5'000'000;
// Longest model time an idle waits for an interrupt: ten seconds.
constexpr std::uint64_t kIdleLimitTicks = 10 * 32768;
constexpr std::uint64_t kIdleStepTicks = 32;

Session &Bound() {
  if (Current == nullptr) throw Stalled("firmware accessed the chip without a bound chip model");
  return *Current;
}

}  // namespace

Session::Session(chip::Chip &chip, void *record, std::size_t recordBytes)
    : m_chip(chip), m_record(record), m_recordBytes(recordBytes) {
  if (Current != nullptr) throw std::logic_error("a chip session is already bound");
  if (m_recordBytes > chip::kBackupRamSize) throw std::logic_error("record larger than backup RAM");
  if (m_record != nullptr) std::memcpy(m_record, m_chip.backupRam(), m_recordBytes);
  m_chip.setListener(this);
  m_chip.setCyclesPerAccess(kCyclesPerAccess);
  Current = this;
}

Session::~Session() {
  if (m_record != nullptr && !m_coreOff && !m_reset) {
    std::memcpy(m_chip.backupRam(), m_record, m_recordBytes);
  }
  m_chip.setListener(nullptr);
  Current = nullptr;
}

void Session::onCoreOff(bool backupMode) {
  m_coreOff = true;
  m_backupMode = backupMode;
}

void Session::onReset(chip::ResetType type) {
  m_reset = true;
  m_resetType = type;
}

void Session::onIdle() { m_idle = true; }

void Session::beforeAccess() {
  if (m_coreOff) throw CoreOff{m_backupMode};
  if (m_reset) throw ChipReset{m_resetType};
  if (++m_accesses > kAccessLimit) throw Stalled("firmware never stops accessing the chip");
  if (m_record != nullptr) std::memcpy(m_chip.backupRam(), m_record, m_recordBytes);
}

void Session::afterAccess() {
  if (m_coreOff) throw CoreOff{m_backupMode};
  if (m_reset) throw ChipReset{m_resetType};
  if (m_idle) {
    m_idle = false;
    ++m_idles;
    waitForInterrupt();
  }
  serveInterrupts();
}

void Session::waitForInterrupt() {
  if (m_idleHook) m_idleHook();
  std::uint64_t waited = 0;
  const std::uint64_t step = m_stepHook ? 1 : kIdleStepTicks;
  while (m_chip.processorIdle() && !m_chip.irqLine()) {
    if (m_coreOff || m_reset) return;
    if (waited >= kIdleLimitTicks) throw Stalled("idle with no interrupt to wake it");
    m_chip.advanceSlowClock(step);
    waited += step;
    if (m_stepHook) m_stepHook();
  }
  if (m_coreOff) throw CoreOff{m_backupMode};
  if (m_reset) throw ChipReset{m_resetType};
}

// As the board's interrupt entry: read the vector, acknowledge it (protect
// mode), call the handler, end the interrupt. Handlers do not nest here.
void Session::serveInterrupts() {
  if (!m_interruptsEnabled || m_inHandler) return;
  for (int served = 0; m_chip.irqLine(); ++served) {
    if (served > 1000) throw Stalled("interrupt line never drops");
    struct Guard {
      bool &flag;
      explicit Guard(bool &f) : flag(f) { flag = true; }
      ~Guard() { flag = false; }
    } guard(m_inHandler);
    const std::uint32_t word = read(at91::kAicIvr);
    write(at91::kAicIvr, word);
    const std::uint32_t index = (word - kHandlerWordBase) / 4;
    if (word < kHandlerWordBase || index >= Handlers().size()) {
      throw Stalled("interrupt vector holds no handler");
    }
    Handlers()[index]();
    write(at91::kAicEoicr, 0);
  }
}

std::uint32_t Session::read(std::uint32_t address) {
  if (m_readHook) m_readHook(address);
  if (m_accessHook) m_accessHook(address, false, 0);
  if (m_stepHook) m_stepHook();
  beforeAccess();
  const std::uint32_t value = m_chip.read(address, 4);
  afterAccess();
  return value;
}

void Session::write(std::uint32_t address, std::uint32_t value) {
  if (m_accessHook) m_accessHook(address, true, value);
  if (m_stepHook) m_stepHook();
  beforeAccess();
  m_chip.write(address, value, 4);
  afterAccess();
}

}  // namespace host_chip

std::uint32_t ReadChip(std::uint32_t address) { return host_chip::Bound().read(address); }

void WriteChip(std::uint32_t address, std::uint32_t value) {
  host_chip::Bound().write(address, value);
}

std::uint32_t HandlerWord(TInterruptHandler handler) {
  auto &handlers = host_chip::Handlers();
  std::size_t index = 0;
  while (index < handlers.size() && handlers[index] != handler) ++index;
  if (index == handlers.size()) handlers.push_back(handler);
  return host_chip::kHandlerWordBase + 4 * static_cast<std::uint32_t>(index);
}
