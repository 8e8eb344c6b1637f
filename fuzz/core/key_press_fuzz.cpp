// KeyPress sequences from any 40-byte record: never a crash, never a write
// outside the text and number lines, the firmware's fields left alone, and
// every new target inside 0-9999.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "application.h"
#include "graphics.h"
#include "lcd_guard.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < sizeof(TMyApplication)) return 0;
  std::memcpy(&TheApplication, data, sizeof(TMyApplication));
  // bool must hold 0 or 1 to be read at all; the board tests the byte itself.
  TheApplication.LowPower = (data[28] & 1) != 0;
  std::uint64_t allowed[kLcdCommons], number[kLcdCommons];
  textArea(allowed);
  numberArea(number);
  for (int c = 0; c < kLcdCommons; ++c) allowed[c] |= number[c];
  LcdGuard guard(0x3c3c3c3c3c3c3c3cULL);

  for (std::size_t i = sizeof(TMyApplication); i < size; ++i) {
    const TMyApplication before = TheApplication;
    const int key = data[i] == 0xff ? -1 : data[i];
    require(!KeyPress(key));
    guard.requireOnly(allowed);
    require(TheApplication.Marker == before.Marker);
    require(TheApplication.LowPowerCount == before.LowPowerCount);
    require(TheApplication.LowPower == before.LowPower);
    require(TheApplication.contrast == before.contrast);
    require(std::memcmp(TheApplication.reserved29, before.reserved29, 3) == 0);
    require(std::memcmp(TheApplication.reserved36, before.reserved36, 4) == 0);
    if (TheApplication.TargetNumber != before.TargetNumber) require(TheApplication.TargetNumber < 10000);
    if (key == 31) {
      require(TheApplication.state == StateWon || TheApplication.state == StateComparison);
      require(static_cast<std::uint32_t>(TheApplication.tryCounter) ==
              static_cast<std::uint32_t>(before.tryCounter) + 1U);
    }
  }
  return 0;
}
