/*
 * Gets page-aligned host memory that can appear at several addresses at once. SharedBytes backs
 * its bytes with an in-memory descriptor and maps it shared; viewAt maps a slice of that same
 * descriptor over another address, such as a ViewWindow's, so a write through either place shows
 * in both. Without a descriptor the bytes are still usable, and m_fd staying -1 is what makes
 * viewAt refuse.
 */
#include "shared_bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

namespace chip {

size_t hostPageSize() {
  static const size_t page = [] {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : size_t{4096};
  }();
  return page;
}

namespace {

size_t roundToPages(size_t size) {
  const size_t page = hostPageSize();
  return (size + page - 1) / page * page;
}

}  // namespace

// A size of 0 still maps one page, since mmap rejects an empty length; with 4096-byte pages, 5000
// bytes map 8192 while size() keeps reporting 5000.
SharedBytes::SharedBytes(size_t size) : m_size(size), m_mapped(roundToPages(size == 0 ? 1 : size)) {
  m_fd = memfd_create("tallix-shared-bytes", MFD_CLOEXEC);
  if (m_fd >= 0 && ftruncate(m_fd, static_cast<off_t>(m_mapped)) != 0) {
    close(m_fd);
    m_fd = -1;
  }
  void *bytes = m_fd >= 0 ? mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0) : MAP_FAILED;
  if (bytes == MAP_FAILED && m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
  if (bytes == MAP_FAILED) bytes = mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (bytes == MAP_FAILED) throw std::bad_alloc();
  m_bytes = static_cast<uint8_t *>(bytes);
}

SharedBytes::~SharedBytes() {
  munmap(m_bytes, m_mapped);
  if (m_fd >= 0) close(m_fd);
}

bool SharedBytes::viewAt(void *address, size_t offset, size_t length) const {
  const size_t page = hostPageSize();
  if (m_fd < 0 || length == 0 || offset % page != 0 || length % page != 0 || offset + length > m_mapped ||
      reinterpret_cast<uintptr_t>(address) % page != 0) {
    return false;
  }
  // MAP_FIXED maps exactly here or fails, and MAP_FAILED differs from the page-aligned address, so
  // a failure returns false.
  return mmap(address, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, m_fd, static_cast<off_t>(offset)) ==
         address;
}

ViewWindow::ViewWindow(size_t size) : m_size(roundToPages(size == 0 ? 1 : size)) {
  void *bytes = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (bytes == MAP_FAILED) throw std::bad_alloc();
  m_bytes = static_cast<uint8_t *>(bytes);
}

ViewWindow::~ViewWindow() { munmap(m_bytes, m_size); }

}  // namespace chip
