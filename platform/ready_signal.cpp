/*
 * Tests whether a descriptor is open, and writes one short line to a descriptor, which is closed
 * whether or not the write succeeded.
 */
#include "ready_signal.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>

bool ReadyFdOpen(int fd) {
#ifdef _WIN32
  // Pipes there are handles, never descriptors: none can take its number.
  (void)fd;
  return true;
#else
  return ::fcntl(fd, F_GETFD) != -1;
#endif
}

bool SignalReady(int fd) {
  static const char kLine[] = "ready\n";
#ifdef _WIN32
  const bool written = ::_write(fd, kLine, sizeof kLine - 1) == static_cast<int>(sizeof kLine - 1);
  ::_close(fd);
#else
  ssize_t n = 0;
  do {
    // The array's size counts its ending zero byte, so 6 bytes are sent, not 7.
    n = ::write(fd, kLine, sizeof kLine - 1);
  } while (n < 0 && errno == EINTR);
  const bool written = n == static_cast<ssize_t>(sizeof kLine - 1);
  ::close(fd);
#endif
  return written;
}
