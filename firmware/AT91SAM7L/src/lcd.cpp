#include "lcd.h"

#include "at91sam7l128.h"
#include "chip_access.h"
#include "graphics.h"

namespace {

constexpr std::uint32_t kMode =
    static_cast<std::uint32_t>(kLcdCommons - 1) |
    (static_cast<std::uint32_t>(kLcdSegments - 1) << at91::kSlcdcMrSegmentsShift) |
    at91::kSlcdcMrBiasThird;
// Frame clock from the slow clock: prescaler and divider for a frame rate
// well above flicker with ten commons.
constexpr std::uint32_t kFrameRate = 3u | (3u << at91::kSlcdcFrrDividerShift);

std::uint32_t ClipContrast(int contrast) {
  if (contrast < 0) return 0;
  if (contrast > 15) return 15;
  return static_cast<std::uint32_t>(contrast);
}

void SetLcdSupply(std::uint32_t mode, std::uint32_t output) {
  const std::uint32_t keep = ReadChip(at91::kSupcMr) & ~at91::kSupcKeyMask &
                             ~(at91::kSupcMrLcdModeMask | at91::kSupcMrLcdOutputMask);
  WriteChip(at91::kSupcMr, at91::kSupcKey | keep | mode | output);
}

}  // namespace

bool Lcd_IsOn() { return (ReadChip(at91::kSupcMr) & at91::kSupcMrLcdModeMask) != 0; }

void Lcd_Refresh() {
  // Two words per common: SEG0-31, then SEG32-39 in the low byte.
  for (int c = 0; c < kLcdCommons; ++c) {
    const std::uint64_t line = LcdMemory[c];
    const auto address = at91::kSlcdcMem + 8u * static_cast<std::uint32_t>(c);
    WriteChip(address, static_cast<std::uint32_t>(line));
    WriteChip(address + 4, static_cast<std::uint32_t>(line >> 32));
  }
}

void Lcd_Enable(int contrast) {
  WriteChip(at91::kPmcPcer, at91::sourceBit(at91::kIdSlcdc));
  SetLcdSupply(at91::kSupcMrLcdInternal, ClipContrast(contrast));
  WaitChipBits(at91::kSupcSr, at91::kSupcSrLcdOn);
  WriteChip(at91::kSlcdcMr, kMode);
  WriteChip(at91::kSlcdcFrr, kFrameRate);
  WriteChip(at91::kSlcdcCr, at91::kSlcdcCrEnable);
  WaitChipBits(at91::kSlcdcSr, at91::kSlcdcSrEnabled);
}

void Lcd_Disable() {
  // The controller takes writes only with its peripheral clock, which a
  // wake-up reset left off: the switch-off can come before Lcd_Enable.
  WriteChip(at91::kPmcPcer, at91::sourceBit(at91::kIdSlcdc));
  WriteChip(at91::kSlcdcCr, at91::kSlcdcCrDisable);
  while ((ReadChip(at91::kSlcdcSr) & at91::kSlcdcSrEnabled) != 0) {
  }
  SetLcdSupply(0, 0);
  WriteChip(at91::kPmcPcdr, at91::sourceBit(at91::kIdSlcdc));
}
