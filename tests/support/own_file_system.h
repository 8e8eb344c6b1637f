// A small file system (tmpfs) of a test's own over one of its directories,
// for a disk that fills up or turns read-only under a running program. Only
// root may mount; the mount goes with the object.
#pragma once

#include <string>

namespace test_support {

class OwnFileSystem {
 public:
  explicit OwnFileSystem(std::string dir) : m_dir(std::move(dir)) {}
  ~OwnFileSystem();
  OwnFileSystem(const OwnFileSystem &) = delete;
  OwnFileSystem &operator=(const OwnFileSystem &) = delete;

  // Whether this process may mount one: it runs as root, and not in a
  // container that keeps even root from mounting. Tried once.
  static bool possible();
  // 64 KiB over the directory; false, with the reason, when it failed.
  bool mount(std::string *error);
  bool remountReadOnly();
  // Writes the file filler in it until the disk takes no more; true once
  // it is full.
  bool fill();

 private:
  std::string m_dir;
  bool m_mounted = false;
};

}  // namespace test_support
