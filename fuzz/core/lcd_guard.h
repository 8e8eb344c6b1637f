// Fuzz support: fills LCD memory with a pattern and checks afterwards that
// only the allowed bits changed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "graphics.h"

struct LcdGuard {
  std::uint64_t before[kLcdCommons];

  explicit LcdGuard(std::uint64_t pattern) {
    for (auto &word : LcdMemory) word = pattern;
    std::memcpy(before, LcdMemory, sizeof before);
  }

  // allowed[c]: the bits of common c that may change.
  void requireOnly(const std::uint64_t allowed[kLcdCommons]) const {
    for (int c = 0; c < kLcdCommons; ++c) {
      if (((LcdMemory[c] ^ before[c]) & ~allowed[c]) != 0) std::abort();
    }
  }
};

// The text dots: SEG6-38 on the six row commons, SEG0-5 everywhere.
inline void textArea(std::uint64_t mask[kLcdCommons]) {
  for (int c = 0; c < kLcdCommons; ++c) mask[c] = 0x3f;
  for (int c : {6, 7, 8, 9, 0, 1}) mask[c] |= ((std::uint64_t{1} << 33) - 1) << 6;
}

// The number line: SEG6-37 on COM2-5, SEG38 on COM3-5.
inline void numberArea(std::uint64_t mask[kLcdCommons]) {
  for (int c = 0; c < kLcdCommons; ++c) mask[c] = 0;
  for (int c = 2; c <= 5; ++c) mask[c] = ((std::uint64_t{1} << 32) - 1) << 6;
  for (int c = 3; c <= 5; ++c) mask[c] |= std::uint64_t{1} << 38;
}
