#include <cstring>

#include "graphics.h"
#include "lcd_dump.h"
#include "simulator.h"

char LcdDump[161];

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Letters of the face keys by row (codes 11-16, 21-26, 31-35, ... 71-75).
constexpr const char *kKeyLetters[7] = {"nipmfa", "cIdB%r", "N()Pb", "U789/", "D456*", "s123-", "O0.=+"};

}  // namespace

void FormatLcdDump(const std::uint64_t rows[10], char out[161]) {
  char *p = out;
  for (int common = 0; common < kLcdCommons; ++common) {
    for (int half = 0; half < 2; ++half) {
      const auto word = static_cast<std::uint32_t>(rows[common] >> (32 * half));
      for (int shift = 28; shift >= 0; shift -= 4) *p++ = kHexDigits[(word >> shift) & 0xfU];
    }
  }
  *p = '\0';
}

void CaptureLcdDump(char out[161]) {
  std::lock_guard<std::mutex> lock(ApplicationLock());
  FormatLcdDump(LcdMemory, out);
  std::memcpy(LcdDump, out, sizeof LcdDump);
}

char KeyLetter(int code) {
  const int row = code / 10;
  const int column = code % 10;
  if (row < 1 || row > 7 || column < 1) return 0;
  const char *letters = kKeyLetters[row - 1];
  if (column > static_cast<int>(std::strlen(letters))) return 0;
  return letters[column - 1];
}

int KeyCodeOfLetter(char letter) {
  if (letter == '\0') return 0;
  for (int row = 1; row <= 7; ++row) {
    const char *found = std::strchr(kKeyLetters[row - 1], letter);
    if (found != nullptr) return row * 10 + static_cast<int>(found - kKeyLetters[row - 1]) + 1;
  }
  return 0;
}

std::size_t TextLineLength(const char *line) {
  std::size_t length = 0;
  while (length < 99 && line[length] != '\0') ++length;
  return length;
}
