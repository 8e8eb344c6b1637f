/*
 * Reads a small regular file into a caller's buffer and clears away replacement files whose
 * process has ended. The reader separates a missing file from one that is there but can't be used,
 * and gives a reason for the second. The cleanup takes its name pattern from ReplacementPath, so
 * both follow the same naming.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "replace_file.h"
#include "state_file_access.h"

namespace {

const char *kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

std::string nameIn(const std::string &path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directoryOf(const std::string &path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The pid in "<name>.new.<digits>", or 0.
long pidOf(const std::string &entry, const std::string &prefix) {
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::string digits = entry.substr(prefix.size());
  // At most nine digits keep the value below 1,000,000,000, which fits a 32-bit pid_t.
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::strtol(digits.c_str(), nullptr, 10);
}

// A process we may not signal (another user's) still counts as alive.
bool processGone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

SmallFileRead ReadSmallFile(const std::string &path, void *buffer, std::size_t size, std::size_t *got,
                            std::string *reason) {
  *got = 0;
  // O_NONBLOCK keeps a FIFO without a writer from blocking the open. The type is checked
  // afterwards on the descriptor, so the object tested is the one read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return SmallFileRead::Missing;
    *reason = std::strerror(errno);
    return SmallFileRead::Unusable;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *reason = S_ISREG(info.st_mode) ? std::strerror(errno) : kindOf(info.st_mode);
    ::close(fd);
    return SmallFileRead::Unusable;
  }
  auto *bytes = static_cast<char *>(buffer);
  // Stops at a full buffer or at end of file, so a short file leaves *got below size and a longer
  // one is cut; both count as Read.
  while (*got < size) {
    const ssize_t done = ::read(fd, bytes + *got, size - *got);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      *reason = std::strerror(errno);
      ::close(fd);
      return SmallFileRead::Unusable;
    }
    if (done == 0) break;
    *got += static_cast<std::size_t>(done);
  }
  ::close(fd);
  return SmallFileRead::Read;
}

int RemoveStaleReplacements(const std::string &path) {
  const std::string own = nameIn(ReplacementPath(path));
  // For "TallixState.bin" and pid 4711, own is "TallixState.bin.new.4711" and prefix is
  // "TallixState.bin.new.".
  const std::string prefix = own.substr(0, own.rfind('.') + 1);
  const std::string dir = directoryOf(path);
  DIR *listing = ::opendir(dir.c_str());
  if (listing == nullptr) return 0;
  int removed = 0;
  while (const dirent *entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    const long pid = pidOf(name, prefix);
    // Zero must not reach kill(), where it means the caller's whole process group.
    if (pid <= 0 || name == own || !processGone(pid)) continue;
    const std::string stale = dir + "/" + name;
    struct stat info {};
    // lstat looks at a link itself, and unlink removes the link, not its target.
    if (::lstat(stale.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && ::unlink(stale.c_str()) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}
