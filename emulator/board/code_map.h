// What coverage and profiles need to know of an image's code, from its ELF
// file: source lines by address, functions, every conditional branch, and
// the address code was linked at when it runs elsewhere (flash seen at
// address 0 after a reset, the vector table copied from flash to RAM).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dwarf_line_table.h"

namespace board {

struct CodeFunction {
  std::string name;    // demangled: "KeyPress(int)"
  std::string symbol;  // as linked: "_Z8KeyPressi"
  uint32_t begin = 0, end = 0;
  bool typed = false;                        // an ELF function symbol (not a bare assembly label)
  // Where it is written: of the files its code comes from (inlined code
  // comes from others), the one with the most of it; its first line there.
  int file = -1;  // -1: no line information
  uint32_t line = 0;
};

struct ConditionalBranch {
  uint32_t address;
  uint8_t size;  // 2 (Thumb) or 4 (ARM)
};

class CodeMap {
 public:
  // imagePath names the ELF file; its relative source paths are looked up
  // in the directories above it (the build tree sits in the source tree).
  static bool load(const std::string &imagePath, CodeMap *map, std::string *error);
  static bool fromElf(std::vector<uint8_t> bytes, const std::string &imagePath, CodeMap *map, std::string *error);

  const std::vector<std::string> &files() const { return m_files; }  // as LineRange::file indexes them
  const std::vector<LineRange> &lines() const { return m_lines.ranges(); }
  const LineRange *lineAt(uint32_t linked) const { return m_lines.at(linked); }
  const std::vector<CodeFunction> &functions() const { return m_functions; }  // sorted by address
  // Index into functions() of the function around a linked address, or -1.
  int functionAt(uint32_t linked) const;
  const std::vector<ConditionalBranch> &conditionalBranches() const { return m_branches; }
  bool isConditionalBranch(uint32_t linked) const;
  uint32_t linkedAddress(uint32_t executed) const;
  // Index of the function that holds the exception vectors (the reset
  // vector at address 0 and the IRQ vector at 0x18), or -1: what it jumps
  // to is a root of its own.
  int vectorFunction() const;
  // Whether the address holds code (an executable section, not literal data).
  bool isCode(uint32_t linked) const;

 private:
  void findFunctions(const ElfFile &elf);
  void placeInSource(CodeFunction &f) const;
  void findBranches(const ElfFile &elf);
  void resolveFiles(const std::string &imagePath);

  LineTable m_lines;
  std::vector<std::string> m_files;
  std::vector<CodeFunction> m_functions;
  std::vector<ConditionalBranch> m_branches;
  std::vector<ElfSegment> m_copied;  // segments linked at one address, stored at another
  struct CodeRegion {
    uint32_t begin, end;
    bool code;
  };
  std::vector<CodeRegion> m_regions;  // from the mapping symbols, sorted
};

}  // namespace board
