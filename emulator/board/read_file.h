// The whole of a small file, read in one go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace board {

// False when the file cannot be opened or read.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *bytes);

}  // namespace board
