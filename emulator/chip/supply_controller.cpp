/*
 * Models the supply registers and the voltage monitor in slow ticks. A write to the monitor
 * register sets the time of the next measurement, nextEvent() reports it, and advanceTo() compares
 * the voltage with the threshold and leaves the result in m_status. Power-down requests and
 * wake-up arming are only noted here; takePowerDown() and takeArmed() hand them over and clear
 * them.
 */
#include "supply_controller.h"

namespace chip {

namespace {
constexpr uint32_t kCr = 0x00, kBomr = 0x04, kMr = 0x08, kWumr = 0x0C, kWuir = 0x10, kSr = 0x14;
constexpr uint32_t kKey = 0xA5;
constexpr uint32_t kOffMode = 1u << 0, kBackupMode = 1u << 2, kCrystalSelect = 1u << 3;
constexpr uint32_t kPinWakeup = 1u << 0, kInputWakeup = 1u << 1, kMonitorDetect = 1u << 5;
constexpr uint32_t kBelowThreshold = 1u << 6, kCrystalStatus = 1u << 7, kLcdStatus = 1u << 8;
constexpr uint32_t kRtcStatus = 1u << 10, kFlashStatus = 1u << 11, kPinLevel = 1u << 12;
}  // namespace

void SupplyController::reset() {
  ResetStateFields(*this);
}

uint64_t SupplyController::debounceTicks(uint32_t code) {
  static constexpr uint64_t kTicks[8] = {0, 3, 32, 512, 4096, 32768, 32768, 32768};
  return kTicks[code & 7];
}

// BOMR bits 8-10: 1 every slow tick, 2-4 every 32, 256 or 2048 ticks.
uint64_t SupplyController::samplingPeriod() const {
  switch ((m_monitor >> 8) & 7) {
    case 1: return 1;
    case 2: return 32;
    case 3: return 256;
    case 4: return 2048;
    default: return 0;
  }
}

void SupplyController::advanceTo(const VirtualTime &time) {
  m_now = time.ticks;
  // Catches up on each measurement due by now, using the present voltage for them all. The loop
  // relies on a finite m_nextMeasurement going with a nonzero period: with sampling off, the BOMR
  // write sets UINT64_MAX, as reset() does.
  while (m_nextMeasurement <= m_now) {
    // Threshold n is 1.9 V + n x 0.1 V.
    int threshold = 1900 + 100 * static_cast<int>(m_monitor & 0xF);
    if (m_millivolts < threshold) {
      m_status |= kBelowThreshold | kMonitorDetect;
    } else {
      m_status &= ~kBelowThreshold;
    }
    m_nextMeasurement += samplingPeriod();
  }
}

// The 0xFFFF mask drops the previous wake-up's inputs from the upper half, and its cause bits go
// too, so only this wake-up's causes remain.
void SupplyController::recordWakeup(bool byPin, bool byInputs, uint32_t activeInputs) {
  m_status = (m_status & 0xFFFF & ~(kPinWakeup | kInputWakeup)) | (byPin ? kPinWakeup : 0) |
             (byInputs ? kInputWakeup : 0) | (activeInputs << 16);
}

bool SupplyController::read(uint32_t offset, uint32_t &value) {
  switch (offset) {
    case kCr: value = 0; return true;
    case kBomr: value = m_monitor; return true;
    case kMr: value = m_mode; return true;
    case kWumr: value = m_wakeupMode; return true;
    case kWuir: value = m_wakeupInputs; return true;
    case kSr:
      // The power, crystal and pin bits are worked out at each read; the other flags come from
      // m_status as they were latched.
      value = (m_status & ~(kCrystalStatus | kLcdStatus | kRtcStatus | kFlashStatus | kPinLevel)) |
              (m_crystal ? kCrystalStatus : 0) | (lcdPowered() ? kLcdStatus : 0) | (rtcPowered() ? kRtcStatus : 0) |
              ((m_mode & (1u << 19)) ? kFlashStatus : 0) | (m_wakeupPin ? kPinLevel : 0);
      // The detection and wake-up cause flags clear on read.
      m_status &= ~(kMonitorDetect | kPinWakeup | kInputWakeup);
      return true;
    default: return false;
  }
}

bool SupplyController::write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case kCr:
      if ((value >> 24) != kKey) return true;
      // Selecting the crystal is one-way: a write without the bit leaves it selected. If both
      // power-down bits are set, Off wins over Backup.
      if (value & kCrystalSelect) m_crystal = true;
      if (value & kOffMode) {
        m_powerDown = PowerDown::Off;
      } else if (value & kBackupMode) {
        m_powerDown = PowerDown::Backup;
      }
      return true;
    case kBomr:
      m_monitor = value & 0x370F;
      // The first measurement comes a full period after the write: 0x20B written at tick 100
      // measures at tick 132, against 3000 mV.
      m_nextMeasurement = samplingPeriod() ? m_now + samplingPeriod() : UINT64_MAX;
      return true;
    case kMr:
      if ((value >> 24) == kKey) m_mode = value & 0x00FFFFFF;
      return true;
    case kWumr: m_wakeupMode = value & 0x770F; return true;
    case kWuir:
      m_wakeupInputs = value;
      m_armed = true;
      return true;
    case kSr: return true;
    default: return false;
  }
}

}  // namespace chip
