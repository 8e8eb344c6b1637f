// Little-endian reads from a byte range that never step outside it: a read
// past the end gives 0 and marks the reader failed, so a damaged file ends
// in one check at the end instead of a check at every field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace board {

class ByteReader {
 public:
  ByteReader(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

  bool failed() const { return m_failed; }
  bool atEnd() const { return m_at >= m_size; }
  size_t position() const { return m_at; }
  size_t size() const { return m_size; }
  void seek(size_t at) {
    if (at > m_size) m_failed = true;
    m_at = at > m_size ? m_size : at;
  }
  void skip(size_t n) { seek(n > m_size - m_at ? m_size + 1 : m_at + n); }

  uint8_t u8() {
    if (m_at >= m_size) {
      m_failed = true;
      return 0;
    }
    return m_data[m_at++];
  }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
  uint64_t u64() { return u32() | static_cast<uint64_t>(u32()) << 32; }
  uint64_t unsigned128() {  // ULEB128
    uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      const uint8_t byte = u8();
      if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0 || m_failed) return value;
    }
  }
  int64_t signed128() {  // SLEB128
    int64_t value = 0;
    unsigned shift = 0;
    uint8_t byte = 0;
    do {
      byte = u8();
      if (shift < 64) value |= static_cast<int64_t>(static_cast<uint64_t>(byte & 0x7F) << shift);
      shift += 7;
    } while ((byte & 0x80) != 0 && !m_failed);
    if (shift < 64 && (byte & 0x40) != 0) value |= -(int64_t{1} << shift);
    return value;
  }
  // A NUL-terminated string; an unterminated one fails the reader.
  std::string text() {
    const size_t start = m_at;
    while (m_at < m_size && m_data[m_at] != 0) ++m_at;
    if (m_at >= m_size) {
      m_failed = true;
      return {};
    }
    std::string value(reinterpret_cast<const char *>(m_data + start), m_at - start);
    ++m_at;
    return value;
  }

 private:
  const uint8_t *m_data;
  size_t m_size;
  size_t m_at = 0;
  bool m_failed = false;
};

// The NUL-terminated string at offset of a string section ("" when out of range).
inline std::string StringAt(const uint8_t *data, size_t size, uint64_t offset) {
  if (offset >= size) return {};
  size_t end = static_cast<size_t>(offset);
  while (end < size && data[end] != 0) ++end;
  return std::string(reinterpret_cast<const char *>(data + offset), end - static_cast<size_t>(offset));
}

}  // namespace board
