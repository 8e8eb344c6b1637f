// The DWARF line table (.debug_line, versions 2 to 5) of an ELF image: for
// each address of code, the source file and line it was compiled from.
// Inlined code has rows of its own, so it maps to its own source line. Each
// unit's relative paths are joined to the compilation directory that
// .debug_info names for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elf_sections.h"

namespace board {

struct LineRange {
  uint32_t begin = 0;  // [begin, end) of code addresses
  uint32_t end = 0;
  uint32_t file = 0;   // index into LineTable::files()
  uint32_t line = 0;
};

class LineTable {
 public:
  // False with a message when .debug_line is damaged; an image without it
  // gives an empty table.
  static bool read(const ElfFile &elf, LineTable *table, std::string *error);

  // Paths as the image names them, joined and with "." and ".." folded; they
  // stay relative when the compilation directory was relative.
  const std::vector<std::string> &files() const { return m_files; }
  // Each file's path without its compilation directory (see the .cpp).
  const std::vector<std::string> &plainFiles() const { return m_plainFiles; }
  const std::vector<LineRange> &ranges() const { return m_ranges; }  // sorted, not overlapping
  const LineRange *at(uint32_t address) const;

 private:
  uint32_t fileIndex(const std::string &path, const std::string &plain);

  std::vector<std::string> m_files;
  std::vector<std::string> m_plainFiles;
  std::vector<LineRange> m_ranges;
};

// "a/./b/../c" -> "a/c"; leading ".." of a relative path kept.
std::string FoldPath(const std::string &path);

}  // namespace board
