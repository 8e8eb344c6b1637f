// The file operations under the state file, one implementation per kind of
// system: reading the saved record without ever blocking on what lies under
// the name, and clearing away the new files of saves that never finished.
#pragma once

#include <cstddef>
#include <string>

enum class SmallFileRead {
  Read,      // a regular file, read from its start
  Missing,   // nothing of that name
  Unusable,  // something is there but cannot be read as a regular file
};

// Reads up to size bytes from the start of path into buffer (*got of them).
// Opens without blocking (a FIFO under the name does not hang the caller)
// and accepts only a regular file. For Unusable, reason says why.
SmallFileRead ReadSmallFile(const std::string &path, void *buffer, std::size_t size, std::size_t *got,
                            std::string *reason);

// Removes the new files that saves of path (see replace_file.h) left behind
// in runs whose process is gone: only names of exactly the form a save
// makes, and on POSIX only regular files of this user's. Returns how many.
int RemoveStaleReplacements(const std::string &path);
