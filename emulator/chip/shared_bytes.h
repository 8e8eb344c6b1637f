#pragma once
// Bytes in shared memory that can be seen at a second host address as well:
// the emulated core sees SRAM1 and the flash again at address 0, and the
// board switches what it sees there by changing a host mapping, not
// Unicorn's (which rebuilds its view of the whole address space).
#include <cstddef>
#include <cstdint>

namespace chip {

class SharedBytes {
 public:
  // size is rounded up to whole host pages; the bytes start zeroed. Where
  // the host has no shared memory, the bytes are private and viewAt fails.
  explicit SharedBytes(size_t size);
  ~SharedBytes();
  SharedBytes(const SharedBytes &) = delete;
  SharedBytes &operator=(const SharedBytes &) = delete;

  uint8_t *data() const { return m_bytes; }
  size_t size() const { return m_size; }
  bool shareable() const { return m_fd >= 0; }

  // Shows [offset, offset + length) of these bytes at address, replacing
  // whatever was mapped there; address, offset and length on host pages.
  bool viewAt(void *address, size_t offset, size_t length) const;

 private:
  int m_fd = -1;
  uint8_t *m_bytes = nullptr;
  size_t m_size = 0;
  size_t m_mapped = 0;
};

// A range of host addresses of its own, for SharedBytes::viewAt to show
// bytes in; zeroed private memory until then.
class ViewWindow {
 public:
  explicit ViewWindow(size_t size);
  ~ViewWindow();
  ViewWindow(const ViewWindow &) = delete;
  ViewWindow &operator=(const ViewWindow &) = delete;
  uint8_t *data() const { return m_bytes; }
  size_t size() const { return m_size; }

 private:
  uint8_t *m_bytes = nullptr;
  size_t m_size = 0;
};

size_t hostPageSize();

}  // namespace chip
