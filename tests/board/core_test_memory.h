// Code and data written into a test's own memory, as the core reads them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace core_test {

// words one after another from offset, each in the host's byte order (the
// core's, little-endian).
template <class Word, size_t N>
void putWords(std::array<uint8_t, N> &memory, size_t offset, const std::vector<Word> &words) {
  for (const Word w : words) {
    std::memcpy(memory.data() + offset, &w, sizeof w);
    offset += sizeof w;
  }
}

}  // namespace core_test
