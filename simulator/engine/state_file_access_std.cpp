// The state file's operations with the standard library only, for systems
// without the POSIX calls.
#include <filesystem>
#include <fstream>
#include <system_error>

#include "state_file_access.h"

SmallFileRead ReadSmallFile(const std::string &path, void *buffer, std::size_t size, std::size_t *got,
                            std::string *reason) {
  *got = 0;
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return SmallFileRead::Missing;
  if (error || status.type() != std::filesystem::file_type::regular) {
    *reason = error ? error.message() : "not a regular file";
    return SmallFileRead::Unusable;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *reason = "cannot be opened for reading";
    return SmallFileRead::Unusable;
  }
  in.read(static_cast<char *>(buffer), static_cast<std::streamsize>(size));
  *got = static_cast<std::size_t>(in.gcount());
  if (in.bad()) {
    *reason = "read failed";
    return SmallFileRead::Unusable;
  }
  return SmallFileRead::Read;
}

// Without a portable way to tell whether another process still runs, new
// files of other runs are left where they are.
int RemoveStaleReplacements(const std::string &) { return 0; }
