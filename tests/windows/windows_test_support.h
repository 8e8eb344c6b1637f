// Test support for the Windows halves: a scratch directory and whole-file
// reads and writes through the Win32 calls, not through the code under test.
#pragma once

#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// A fresh directory under the user's temporary folder, removed with its
// contents at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const { return m_path; }
  std::string file(const std::string &name) const { return m_path + "\\" + name; }
  // The names in the directory, sorted, without "." and "..".
  std::vector<std::string> names() const;

 private:
  std::string m_path;
};

// The whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string &path, Bytes *bytes);
// Creates or truncates path with bytes; false on any failure.
bool WriteWholeFile(const std::string &path, const Bytes &bytes);
// Last Win32 error as "error N".
std::string LastError();
