#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "replace_file.h"

namespace {

bool writeAll(int fd, const char *bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t done = ::write(fd, bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

std::string directoryOf(const std::string &path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// One name per process: two simulators saving into the same directory at
// the same moment would otherwise delete and rename each other's new file.
std::string ReplacementPath(const std::string &path) { return path + ".new." + std::to_string(::getpid()); }

bool ReplaceFileContents(const std::string &path, const void *data, std::size_t size) {
  static std::mutex inProcess;  // the name is shared by the threads of one process
  std::lock_guard<std::mutex> lock(inProcess);
  const std::string fresh = ReplacementPath(path);
  // Whatever a crashed save (or anybody else) left under the new name goes
  // first; the file is then created afresh, never opened through a link.
  ::unlink(fresh.c_str());
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  // The data must be on disk before the rename makes it the file, or a
  // crash could leave the new name pointing at an empty file.
  bool ok = writeAll(fd, static_cast<const char *>(data), size) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(fresh.c_str(), path.c_str()) != 0) {
    ::unlink(fresh.c_str());
    return false;
  }
  const int dir = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);  // makes the rename itself durable
    ::close(dir);
  }
  return true;
}
