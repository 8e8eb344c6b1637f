// DispNumber with any text: only number-line segments change, and every one
// of the seventeen positions is rewritten (so a second call gives the same).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics.h"
#include "lcd_guard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back(0);
  std::uint64_t allowed[kLcdCommons];
  numberArea(allowed);

  LcdGuard lit(~std::uint64_t{0});
  DispNumber(text.data());
  lit.requireOnly(allowed);
  std::uint64_t fromLit[kLcdCommons];
  std::memcpy(fromLit, LcdMemory, sizeof fromLit);

  LcdGuard dark(0);
  DispNumber(text.data());
  dark.requireOnly(allowed);
  for (int c = 0; c < kLcdCommons; ++c) {
    if ((fromLit[c] & allowed[c]) != (LcdMemory[c] & allowed[c])) std::abort();
  }
  return 0;
}
