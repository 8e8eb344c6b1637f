/*
 * Parses a 32-bit little-endian ARM ELF file into load segments, sections and named symbols. parse
 * checks the file's identity, reads the program headers, then the sections and then the symbols,
 * which find their string table by its index among the sections. The object keeps the whole file
 * in m_bytes, and contents() copies out of it with the offsets that parseSections has checked. The
 * caller's object is assigned only when all steps succeed.
 */
#include "elf_sections.h"

#include "byte_reader.h"

namespace board {

namespace {

constexpr uint16_t kMachineArm = 40;
constexpr uint32_t kSymbolTable = 2, kNoBits = 8, kLoadSegment = 1;
// Record sizes fixed by the 32-bit ELF format; the entry sizes in the file are compared with them
// before headers are read.
constexpr size_t kHeaderSize = 52, kProgramHeaderSize = 32, kSectionHeaderSize = 40, kSymbolSize = 16;

}  // namespace

bool ElfFile::parse(std::vector<uint8_t> bytes, ElfFile *file, std::string *error) {
  ElfFile parsed;
  parsed.m_bytes = std::move(bytes);
  const std::vector<uint8_t> &b = parsed.m_bytes;
  // The size test comes first so that the byte tests here and below stay inside the vector.
  if (b.size() < kHeaderSize || b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') {
    *error = "not an ELF file";
    return false;
  }
  ByteReader in(b.data(), b.size());
  in.seek(18);
  if (b[4] != 1 || b[5] != 1 || in.u16() != kMachineArm) {
    *error = "not a 32-bit little-endian ARM ELF file";
    return false;
  }
  in.seek(28);
  const uint32_t phoff = in.u32();
  in.seek(42);
  const uint16_t phentsize = in.u16(), phnum = in.u16();
  // Any other entry size makes the loop run zero times: the file is accepted without segments.
  for (uint32_t i = 0; phentsize == kProgramHeaderSize && i < phnum; ++i) {
    in.seek(phoff + size_t{i} * kProgramHeaderSize);
    const uint32_t type = in.u32();
    in.skip(4);
    ElfSegment segment;
    segment.virtualAddress = in.u32();
    segment.physicalAddress = in.u32();
    segment.fileSize = in.u32();
    // A segment with no bytes in the file, such as zeroed memory, has nothing stored that could be
    // copied elsewhere.
    if (type == kLoadSegment && segment.fileSize != 0) parsed.m_segments.push_back(segment);
  }
  if (in.failed()) {
    *error = "damaged ELF file: program headers out of the file";
    return false;
  }
  if (!parsed.parseSections(error) || !parsed.parseSymbols(error)) return false;
  *file = std::move(parsed);
  return true;
}

bool ElfFile::parseSections(std::string *error) {
  ByteReader in(m_bytes.data(), m_bytes.size());
  in.seek(32);
  const uint32_t shoff = in.u32();
  in.seek(46);
  const uint16_t shentsize = in.u16(), shnum = in.u16(), shstrndx = in.u16();
  if (shoff == 0 || shnum == 0) return true;  // stripped
  if (shentsize != kSectionHeaderSize || shstrndx >= shnum) {
    *error = "damaged ELF file: section headers";
    return false;
  }
  // Names have to wait for a second pass, since the section that holds them may come later in the
  // table.
  std::vector<uint32_t> nameOffsets;
  for (uint32_t i = 0; i < shnum; ++i) {
    in.seek(shoff + size_t{i} * kSectionHeaderSize);
    nameOffsets.push_back(in.u32());
    ElfSection section;
    section.type = in.u32();
    section.flags = in.u32();
    section.address = in.u32();
    section.offset = in.u32();
    section.size = in.u32();
    // Written as a subtraction so that offset plus size cannot wrap in 32 bits. A kNoBits section
    // has a size but no bytes in the file, so it is exempt.
    if (section.type != kNoBits && (section.offset > m_bytes.size() || section.size > m_bytes.size() - section.offset)) {
      *error = "damaged ELF file: a section's bytes lie beyond the end of the file";
      return false;
    }
    m_sections.push_back(section);
  }
  if (in.failed()) {
    *error = "damaged ELF file: section headers out of the file";
    return false;
  }
  const ElfSection &names = m_sections[shstrndx];
  for (size_t i = 0; i < m_sections.size(); ++i) {
    m_sections[i].name = StringAt(m_bytes.data() + names.offset, names.size, nameOffsets[i]);
  }
  return true;
}

bool ElfFile::parseSymbols(std::string *error) {
  for (const ElfSection &table : m_sections) {
    if (table.type != kSymbolTable) continue;
    ByteReader in(m_bytes.data(), m_bytes.size());
    in.seek(32);
    const uint32_t shoff = in.u32();
    // sh_link of the symbol table names its string table.
    const size_t index = static_cast<size_t>(&table - m_sections.data());
    in.seek(shoff + index * kSectionHeaderSize + 24);
    const uint32_t link = in.u32();
    if (in.failed() || link >= m_sections.size()) {
      *error = "damaged ELF file: symbol table without names";
      return false;
    }
    const ElfSection &strings = m_sections[link];
    // The sum is taken in 64 bits so it cannot wrap; an incomplete entry at the end is ignored.
    for (uint64_t at = table.offset; at + kSymbolSize <= uint64_t{table.offset} + table.size; at += kSymbolSize) {
      in.seek(static_cast<size_t>(at));
      ElfSymbol symbol;
      const uint32_t name = in.u32();
      symbol.value = in.u32();
      symbol.size = in.u32();
      const uint8_t info = in.u8();
      // One byte holds both: 0x12 is type 2 with binding 1.
      symbol.type = static_cast<uint8_t>(info & 0xF);
      symbol.binding = static_cast<uint8_t>(info >> 4);
      in.u8();
      symbol.section = in.u16();
      symbol.name = StringAt(m_bytes.data() + strings.offset, strings.size, name);
      // Unnamed symbols are left out, so positions in m_symbols are not the file's symbol numbers.
      if (!symbol.name.empty()) m_symbols.push_back(std::move(symbol));
    }
  }
  return true;
}

const ElfSection *ElfFile::section(const std::string &name) const {
  for (const ElfSection &s : m_sections) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::vector<uint8_t> ElfFile::contents(const ElfSection &section) const {
  // A caller can tell this case by comparing the returned size with the section's size, as
  // findBranches does.
  if (section.type == kNoBits) return {};
  return std::vector<uint8_t>(m_bytes.begin() + section.offset, m_bytes.begin() + section.offset + section.size);
}

// A missing section looks like an empty one, which is how an image without .debug_line comes to
// have an empty line table.
std::vector<uint8_t> ElfFile::contents(const std::string &name) const {
  const ElfSection *s = section(name);
  return s != nullptr ? contents(*s) : std::vector<uint8_t>{};
}

}  // namespace board
