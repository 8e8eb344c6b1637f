#include "pio_controller.h"

namespace chip {

namespace {
enum : uint32_t {
  kPer = 0x00, kPdr = 0x04, kPsr = 0x08, kOer = 0x10, kOdr = 0x14, kOsr = 0x18,
  kIfer = 0x20, kIfdr = 0x24, kIfsr = 0x28, kSodr = 0x30, kCodr = 0x34, kOdsr = 0x38, kPdsr = 0x3C,
  kIer = 0x40, kIdr = 0x44, kImr = 0x48, kIsr = 0x4C, kMder = 0x50, kMddr = 0x54, kMdsr = 0x58,
  kPudr = 0x60, kPuer = 0x64, kPusr = 0x68, kAsr = 0x70, kBsr = 0x74, kAbsr = 0x78,
  kOwer = 0xA0, kOwdr = 0xA4, kOwsr = 0xA8,
};
}  // namespace

void PioController::reset() {
  ResetStateFields(*this);
  m_pio = m_implemented;  // every line under PIO control, an input with its pull-up on
}

void PioController::sample(uint32_t levels, bool clocked) {
  if (!clocked) {
    m_clocked = false;
    return;
  }
  // Changes while the clock was stopped are not seen: the first sample
  // after the clock starts only takes the levels over.
  if (m_clocked) m_changed |= (levels ^ m_levels) & m_implemented;
  m_levels = levels & m_implemented;
  m_clocked = true;
}

bool PioController::read(uint32_t offset, uint32_t &value) {
  switch (offset) {
    case kPsr: value = m_pio; return true;
    case kOsr: value = m_output; return true;
    case kIfsr: value = m_filter; return true;
    case kOdsr: value = m_data; return true;
    case kPdsr: value = m_levels; return true;
    case kImr: value = m_interruptMask; return true;
    case kIsr:
      value = m_changed;
      m_changed = 0;
      return true;
    case kMdsr: value = m_multiDrive; return true;
    case kPusr: value = m_pullUpDisabled; return true;
    case kAbsr: value = m_peripheralB; return true;
    case kOwsr: value = m_outputWrite; return true;
    case kPer: case kPdr: case kOer: case kOdr: case kIfer: case kIfdr: case kSodr: case kCodr:
    case kIer: case kIdr: case kMder: case kMddr: case kPudr: case kPuer: case kAsr: case kBsr:
    case kOwer: case kOwdr:
      value = 0;
      return true;
    default: return false;
  }
}

// What the controller puts on its lines: a write that leaves it alone needs
// no new resolution of the pins.
bool PioController::write(uint32_t offset, uint32_t value) {
  const uint32_t driven = this->driven(), levels = m_data & driven, pullUps = this->pullUps();
  const bool known = writeRegister(offset, value & m_implemented);
  if (this->driven() != driven || (m_data & this->driven()) != levels || this->pullUps() != pullUps) m_written = true;
  return known;
}

bool PioController::writeRegister(uint32_t offset, uint32_t value) {
  switch (offset) {
    case kPer: m_pio |= value; return true;
    case kPdr: m_pio &= ~value; return true;
    case kOer: m_output |= value; return true;
    case kOdr: m_output &= ~value; return true;
    case kIfer: m_filter |= value; return true;
    case kIfdr: m_filter &= ~value; return true;
    case kSodr: m_data |= value; return true;
    case kCodr: m_data &= ~value; return true;
    // ODSR takes a direct write only on the lines enabled through OWER.
    case kOdsr: m_data = (m_data & ~m_outputWrite) | (value & m_outputWrite); return true;
    case kIer: m_interruptMask |= value; return true;
    case kIdr: m_interruptMask &= ~value; return true;
    case kMder: m_multiDrive |= value; return true;
    case kMddr: m_multiDrive &= ~value; return true;
    case kPudr: m_pullUpDisabled |= value; return true;
    case kPuer: m_pullUpDisabled &= ~value; return true;
    case kAsr: m_peripheralB &= ~value; return true;
    case kBsr: m_peripheralB |= value; return true;
    case kOwer: m_outputWrite |= value; return true;
    case kOwdr: m_outputWrite &= ~value; return true;
    case kPsr: case kOsr: case kIfsr: case kPdsr: case kImr: case kIsr: case kMdsr: case kPusr:
    case kAbsr: case kOwsr:
      return true;
    default: return false;
  }
}

}  // namespace chip
