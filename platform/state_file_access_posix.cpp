/*
 * Reads the state file and clears away scratch files that dead processes left beside it. A read
 * opens first and checks the type on the descriptor, so the file judged is the very file read. The
 * cleanup lists the directory of the save target and removes an entry only when its name, process,
 * type and owner all pass.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "path_parts.h"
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

// A process we may not signal (another user's) still counts as alive.
bool processGone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

SmallFileRead ReadSmallFile(const std::string &path, void *buffer, std::size_t size, std::size_t *got,
                            std::string *reason) {
  *got = 0;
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
  // A read may deliver less than asked, so this goes on until size bytes are in or the file ends:
  // a 10-byte file with size 64 gives 10, then 0, and returns Read with *got at 10.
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
  const std::string target = SaveTargetOf(path);
  const std::string name = NameIn(target);
  const std::string dir = DirectoryOf(target);
  DIR *listing = ::opendir(dir.c_str());
  if (listing == nullptr) return 0;
  int removed = 0;
  while (const dirent *entry = ::readdir(listing)) {
    const unsigned long pid = ScratchFileProcess(entry->d_name, name);
    // Zero must not reach kill, where it means the caller's own process group. This process's own
    // files stay, as one may belong to a save under way.
    if (pid == 0 || pid == static_cast<unsigned long>(::getpid()) || !processGone(static_cast<long>(pid))) continue;
    // Only a regular file of this user's: a save makes nothing else.
    const std::string stale = dir + "/" + entry->d_name;
    struct stat info {};
    // lstat looks at a symbolic link itself, so a link fails the regular-file test.
    if (::lstat(stale.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    if (::unlink(stale.c_str()) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}
