// The folder and the last name of a path, split at the system's separators
// ('/', and on Windows '\' too): "dir/name" gives "dir" and "name", a name
// alone "." and itself, "/name" gives "/".
#pragma once

#include <string>

#ifdef _WIN32
inline constexpr char kPathSeparators[] = "\\/";
#else
inline constexpr char kPathSeparators[] = "/";
#endif

inline std::string DirectoryOf(const std::string &path) {
  const auto cut = path.find_last_of(kPathSeparators);
  if (cut == std::string::npos) return ".";
  return path.substr(0, cut == 0 ? 1 : cut);
}

inline std::string NameIn(const std::string &path) {
  const auto cut = path.find_last_of(kPathSeparators);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}
