/*
 * Mounts a small tmpfs over a given directory, can turn it read-only or fill it, and uses
 * m_mounted, set by mount(), to tell the destructor whether to unmount.
 */
#include "own_file_system.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace test_support {

namespace {
constexpr char kOptions[] = "size=64k,mode=0755";
}  // namespace

OwnFileSystem::~OwnFileSystem() {
  if (m_mounted) umount2(m_dir.c_str(), MNT_DETACH);
}

bool OwnFileSystem::possible() {
  // The static is initialised on the first call, by a trial mount on a throwaway directory; later
  // calls return the stored result.
  static const bool possible = [] {
    char pattern[] = "/tmp/tallix-mount-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    const bool mounted = ::mount("tmpfs", pattern, "tmpfs", 0, kOptions) == 0;
    if (mounted) umount2(pattern, MNT_DETACH);
    rmdir(pattern);
    return mounted;
  }();
  return possible;
}

bool OwnFileSystem::mount(std::string *error) {
  m_mounted = ::mount("tmpfs", m_dir.c_str(), "tmpfs", 0, kOptions) == 0;
  if (!m_mounted) *error = "mount tmpfs on " + m_dir + ": " + std::strerror(errno);
  return m_mounted;
}

bool OwnFileSystem::remountReadOnly() {
  return ::mount("tmpfs", m_dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, kOptions) == 0;
}

bool OwnFileSystem::fill() {
  const int fd = open((m_dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const std::vector<char> block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  // errno is read before close(), which could overwrite it. A write that failed for a reason other
  // than a full disk gives false.
  const bool full = errno == ENOSPC;
  close(fd);
  return full;
}

}  // namespace test_support
