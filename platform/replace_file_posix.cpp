#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "path_parts.h"
#include "replace_file.h"

namespace {

constexpr int kMostLinks = 40;          // as the kernel's own limit on a chain of links
constexpr int kMostNameAttempts = 100;  // names already taken before giving up

// The name beside path: "dir/other" for path "dir/name".
std::string beside(const std::string &path, const std::string &name) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

bool fail(std::string *error, const std::string &step, int code) {
  if (error != nullptr) *error = step + ": " + std::strerror(code);
  return false;
}

// Where a chain of symbolic links starting at path ends. A link that cannot
// be read, or a loop, is an error; anything else (no file yet, a directory)
// is the target, and the later steps say what is wrong with it.
bool followLinks(const std::string &path, std::string *target, std::string *error) {
  std::string at = path;
  for (int hop = 0; hop <= kMostLinks; ++hop) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      *target = at;
      return true;
    }
    std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4095) + 1, '\0');
    const ssize_t size = ::readlink(at.c_str(), link.data(), link.size());
    if (size < 0) return fail(error, "following the link " + at, errno);
    link.resize(static_cast<std::size_t>(size));
    at = !link.empty() && link[0] == '/' ? link : beside(at, link);
  }
  return fail(error, "following the links from " + path, ELOOP);
}

bool writeAll(int fd, const char *bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t done = ::write(fd, bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return false;
    if (done == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// Creates a new file beside target that nobody else has opened: a fresh
// unpredictable name each try, O_EXCL so that nothing already there (a
// file, a link planted by another user) is ever opened.
int createScratch(const std::string &target, std::string *scratch, std::string *error) {
  for (int attempt = 0; attempt < kMostNameAttempts; ++attempt) {
    *scratch = beside(target, NewScratchFileName(NameIn(target), static_cast<unsigned long>(::getpid())));
    const int fd = ::open(scratch->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      fail(error, "creating a new file in " + DirectoryOf(target), errno);
      return -1;
    }
  }
  fail(error, "creating a new file in " + DirectoryOf(target), EEXIST);
  return -1;
}

}  // namespace

std::string SaveTargetOf(const std::string &path) {
  std::string target;
  return followLinks(path, &target, nullptr) ? target : path;
}

bool ReplaceFileContents(const std::string &path, const void *data, std::size_t size, std::string *error) {
  std::string target;
  if (!followLinks(path, &target, error)) return false;
  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  std::string scratch;
  const int fd = createScratch(target, &scratch, error);
  if (fd < 0) return false;
  auto abandon = [&](const std::string &step, int code) {
    ::close(fd);
    ::unlink(scratch.c_str());
    return fail(error, step, code);
  };
  if (replacing) {
    // The old file's owner and group where this user may give them (root,
    // or a group of this user's), then its permissions, before any byte is
    // in: a private game stays private.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
      }
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) return abandon("giving " + scratch + " the mode of " + target, errno);
  }
  if (!writeAll(fd, static_cast<const char *>(data), size)) return abandon("writing " + scratch, errno);
  // The data must be on disk before the rename makes it the file, or a
  // crash could leave the name pointing at an empty file.
  if (::fsync(fd) != 0) return abandon("flushing " + scratch + " to disk", errno);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(scratch.c_str());
    return fail(error, "closing " + scratch, code);
  }
  if (::rename(scratch.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(scratch.c_str());
    return fail(error, "renaming " + scratch + " over " + target, code);
  }
  const int dir = ::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);  // makes the rename itself durable
    ::close(dir);
  }
  return true;
}
