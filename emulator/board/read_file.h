// The whole of a small file, read in one go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace board {

// False when the file cannot be opened or read.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *bytes);

enum class FileRead {
  Read,      // a regular file, read whole
  Missing,   // nothing of that name (its folder is there)
  Unusable,  // anything else; reason says what
};

// Reads path whole, never blocking on what lies under the name and never
// reading more than it may hold: opened without blocking (a FIFO), only a
// regular file (not a directory, a FIFO or a device such as /dev/zero), its
// size checked against mostBytes before a byte is read. A name in a folder
// that does not exist is Unusable, not Missing. For Unusable, reason says
// why ("a FIFO, not a file", "Permission denied", ...).
FileRead ReadRegularFile(const std::string &path, std::size_t mostBytes, std::vector<uint8_t> *bytes,
                         std::string *reason);

}  // namespace board
