// The parts of a 32-bit little-endian ARM ELF file that coverage and
// profiles read: sections by name, the symbol table (functions and the
// ARM mapping symbols $a/$t/$d that say which instruction set lies where)
// and the load segments (where a section's bytes sit in flash when it runs
// from RAM).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace board {

struct ElfSection {
  std::string name;
  uint32_t type = 0;
  uint32_t flags = 0;
  uint32_t address = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct ElfSymbol {
  std::string name;  // as stored (mangled)
  uint32_t value = 0;
  uint32_t size = 0;
  uint8_t type = 0;     // STT_*
  uint8_t binding = 0;  // STB_*: 0 local, 1 global, 2 weak
  uint16_t section = 0;
};

struct ElfSegment {
  uint32_t virtualAddress = 0;
  uint32_t physicalAddress = 0;
  uint32_t fileSize = 0;
};

class ElfFile {
 public:
  static constexpr uint8_t kFunction = 2;
  static constexpr uint8_t kLocal = 0;
  static constexpr uint32_t kExecutable = 0x4;  // SHF_EXECINSTR

  // False with a message for a file that is not a readable ARM ELF image.
  static bool parse(std::vector<uint8_t> bytes, ElfFile *file, std::string *error);

  const std::vector<ElfSection> &sections() const { return m_sections; }
  const std::vector<ElfSymbol> &symbols() const { return m_symbols; }
  const std::vector<ElfSegment> &segments() const { return m_segments; }
  const ElfSection *section(const std::string &name) const;
  // The bytes of a section (empty for NOBITS or a missing section).
  std::vector<uint8_t> contents(const ElfSection &section) const;
  std::vector<uint8_t> contents(const std::string &name) const;

 private:
  bool parseSections(std::string *error);
  bool parseSymbols(std::string *error);

  std::vector<uint8_t> m_bytes;
  std::vector<ElfSection> m_sections;
  std::vector<ElfSymbol> m_symbols;
  std::vector<ElfSegment> m_segments;
};

}  // namespace board
