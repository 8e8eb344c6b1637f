/*
 * Brings the chip from reset to a known state: clock, watchdog, interrupt controller, then RAM at
 * address 0. Sources are disabled before their vectors are replaced, and the default handlers
 * installed here end in a chip reset.
 */
#include "at91sam7l128.h"
#include "board.h"
#include "chip_access.h"

namespace {

constexpr unsigned kLastDefaultSource = 30;
// Deepest nesting the interrupt controller counts.
constexpr int kInServiceLevels = 8;

void ResetChip() { WriteChip(at91::kRstcCr, at91::kRstcChipReset); }

void WaitMasterReady() { WaitChipBits(at91::kPmcSr, at91::kPmcSrMasterReady); }

}  // namespace

extern "C" void defaultFiqHandler() { ResetChip(); }
extern "C" void defaultIrqHandler() { ResetChip(); }
extern "C" void defaultSpuriousHandler() { ResetChip(); }

extern "C" void LowLevelInit() {
  WriteChip(at91::kPmcMckr, at91::kMckrSourceMain);
  // The clock register is not written again until the controller reports the master clock ready.
  WaitMasterReady();
  WriteChip(at91::kPmcMckr, ReadChip(at91::kPmcMckr));
  WaitMasterReady();
  WriteChip(at91::kWdtMr, at91::kWdtMrFirmware);
  WriteChip(at91::kAicIdcr, at91::kAicAllSources);
  WriteChip(at91::aicSvr(at91::kIdFiq), HandlerWord(defaultFiqHandler));
  // Source 31 keeps what the controller holds.
  for (unsigned source = 1; source <= kLastDefaultSource; ++source) {
    WriteChip(at91::aicSvr(source), HandlerWord(defaultIrqHandler));
  }
  WriteChip(at91::kAicSpu, HandlerWord(defaultSpuriousHandler));
  // One end-of-interrupt write per nesting level unwinds whatever the controller still counts as
  // in service.
  for (int i = 0; i < kInServiceLevels; ++i) WriteChip(at91::kAicEoicr, 0);
  WriteChip(at91::kAicDcr, at91::kAicDcrProtect);
  BOARD_RemapRam();
}
