// Writing a small file so that readers see either the old contents or the
// new, never a torn or empty file: the bytes go to a new file beside it,
// which then takes the old one's place in one step.
#pragma once

#include <cstddef>
#include <string>

// The file beside path that receives the new bytes first, one per process.
std::string ReplacementPath(const std::string &path);
// False (and path untouched) when any step fails.
bool ReplaceFileContents(const std::string &path, const void *data, std::size_t size);
