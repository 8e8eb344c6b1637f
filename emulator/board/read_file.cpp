/*
 * Reads whole files into memory in two ways. The plain reader takes what fopen opens and reads to
 * its end. The stricter one opens without blocking, judges type and size on the open descriptor
 * rather than on the name, and then reads that size, plus one byte to notice growth.
 */
#include "read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "path_parts.h"

namespace board {

namespace {

const char *kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory, not a file";
  if (S_ISFIFO(mode)) return "a FIFO, not a file";
  if (S_ISSOCK(mode)) return "a socket, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a file";
  return "not a regular file";
}

}  // namespace

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *bytes) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->clear();
  uint8_t buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->insert(bytes->end(), buffer, buffer + got);
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

FileRead ReadRegularFile(const std::string &path, std::size_t mostBytes, std::vector<uint8_t> *bytes,
                         std::string *reason) {
  bytes->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    struct stat folder {};
    // ENOENT also comes when the folder itself is absent, so the folder is looked up to tell the
    // two cases apart.
    if (code == ENOENT && ::stat(DirectoryOf(path).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) {
      return FileRead::Missing;
    }
    *reason = code == ENOENT ? "its folder " + DirectoryOf(path) + " does not exist" : std::strerror(code);
    return FileRead::Unusable;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *reason = S_ISREG(info.st_mode) ? std::strerror(errno) : kindOf(info.st_mode);
    ::close(fd);
    return FileRead::Unusable;
  }
  if (static_cast<unsigned long long>(info.st_size) > mostBytes) {
    *reason = std::to_string(info.st_size) + " bytes, more than the " + std::to_string(mostBytes) + " it can hold";
    ::close(fd);
    return FileRead::Unusable;
  }
  bytes->resize(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  // Up to the size seen, and one byte more to notice a file that grew.
  uint8_t extra = 0;
  for (;;) {
    // For a 10-byte file the first read asks for 10 bytes and, once they are in, the next asks for
    // 1 into extra: end of file there confirms the size.
    uint8_t *into = got < bytes->size() ? bytes->data() + got : &extra;
    const std::size_t want = got < bytes->size() ? bytes->size() - got : 1;
    const ssize_t done = ::read(fd, into, want);
    // A signal interrupted the call before it read anything, so it is simply made again.
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      *reason = std::strerror(errno);
      ::close(fd);
      return FileRead::Unusable;
    }
    if (done == 0) break;
    if (got >= bytes->size()) {
      *reason = "it grew while being read";
      ::close(fd);
      return FileRead::Unusable;
    }
    got += static_cast<std::size_t>(done);
  }
  ::close(fd);
  // If the file shrank after fstat, this cuts off the zero bytes that were never filled.
  bytes->resize(got);
  return FileRead::Read;
}

}  // namespace board
