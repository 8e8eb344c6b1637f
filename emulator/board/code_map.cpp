/*
 * Builds an address index of an ARM image from its ELF symbols, sections and line table, then
 * answers lookups on it. fromElf fills a local CodeMap in order: the line table comes first
 * because placeInSource and resolveFiles read it, and the result replaces the caller's map once
 * every step has succeeded. The lookups binary-search vectors that the find steps leave sorted by
 * address. They take linked addresses, so an address seen at run time has to pass through
 * linkedAddress first.
 */
#include "code_map.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "chip.h"
#include "read_file.h"

namespace board {

namespace {

constexpr uint8_t kNoType = 0;

// __cxa_demangle hands back a malloc'd buffer, hence std::free. A name that is not a mangled C++
// one gives a nonzero status and is returned unchanged.
std::string demangled(const std::string &name) {
  int status = 0;
  char *text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || text == nullptr) return name;
  std::string result(text);
  std::free(text);
  return result;
}

bool isMappingSymbol(const std::string &name) { return name.size() >= 2 && name[0] == '$'; }

// ARM: a conditional (not AL) instruction that can change the flow: B, BL,
// BX, a load of the PC (LDR, LDM) or a data-processing result in the PC.
bool armConditionalBranch(uint32_t w) {
  // The top four bits are the condition: 0xE is AL and 0xF has no condition, so 0x0A000001 (BEQ)
  // goes on and 0xEA000001 (B) stops here.
  if ((w >> 28) >= 0xE) return false;
  if ((w & 0x0E000000) == 0x0A000000) return true;                  // B, BL
  if ((w & 0x0FFFFFF0) == 0x012FFF10) return true;                  // BX
  if ((w & 0x0E108000) == 0x08108000) return true;                  // LDM with the PC
  if ((w & 0x0C10F000) == 0x0410F000) return true;                  // LDR pc
  // Bits 7 and 4 both set in the register form encode multiplies and halfword transfers, whose
  // bits 12 to 15 must not be read as a result register.
  const bool dataProcessing = (w & 0x0C000000) == 0 && !((w & 0x02000000) == 0 && (w & 0x90) == 0x90);
  const uint32_t opcode = (w >> 21) & 0xF;
  // Opcodes 8 to 11 (TST, TEQ, CMP, CMN) write no result. 0x01A0F00E, MOVEQ pc, lr, has opcode 13
  // and register 15, so it counts.
  return dataProcessing && (w & 0x0000F000) == 0x0000F000 && (opcode < 8 || opcode > 11);
}

}  // namespace

bool CodeMap::load(const std::string &imagePath, CodeMap *map, std::string *error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(imagePath, &bytes)) {
    *error = imagePath + ": cannot read the image";
    return false;
  }
  if (!fromElf(std::move(bytes), imagePath, map, error)) {
    *error = imagePath + ": " + *error;
    return false;
  }
  return true;
}

// The ElfFile lives only for this call, so whatever the map needs later is copied out of it. On
// failure *map keeps its old contents.
bool CodeMap::fromElf(std::vector<uint8_t> bytes, const std::string &imagePath, CodeMap *map, std::string *error) {
  ElfFile elf;
  if (!ElfFile::parse(std::move(bytes), &elf, error)) return false;
  CodeMap result;
  if (!LineTable::read(elf, &result.m_lines, error)) return false;
  // LineTable::read accepts an image without line information, so the empty case has to be turned
  // into an error here.
  if (result.m_lines.ranges().empty()) {
    *error = "no line table (.debug_line): build the image with -g";
    return false;
  }
  for (const ElfSegment &s : elf.segments()) {
    if (s.physicalAddress != s.virtualAddress) result.m_copied.push_back(s);
  }
  result.findFunctions(elf);
  result.findBranches(elf);
  result.resolveFiles(imagePath);
  *map = std::move(result);
  return true;
}

// Works in two passes: the first sorts and thins the candidates, the second sets the ends, which
// needs the start of the next function that survived.
void CodeMap::findFunctions(const ElfFile &elf) {
  const std::vector<ElfSection> &sections = elf.sections();
  auto executable = [&](uint16_t index) {
    // Index 0 means an undefined symbol. Reserved indices, such as that of absolute symbols, are
    // larger than the section count and fail the size test.
    return index > 0 && index < sections.size() && (sections[index].flags & ElfFile::kExecutable) != 0;
  };
  std::vector<CodeFunction> found;
  for (const ElfSymbol &s : elf.symbols()) {
    if (!executable(s.section) || isMappingSymbol(s.name) || s.name.rfind(".L", 0) == 0) continue;
    // A global label of assembly code starts a routine; a local one is a
    // place inside the routine around it (a loop, a jump target).
    if (s.type != ElfFile::kFunction && (s.type != kNoType || s.binding == ElfFile::kLocal)) continue;
    CodeFunction f;
    f.name = demangled(s.name);
    f.symbol = s.name;
    // Bit 0 of a Thumb function's symbol marks the instruction set and is not part of the address:
    // 0x2001 begins at 0x2000.
    f.begin = s.value & ~1u;
    // An end of 0 stands for an unknown size until the last loop replaces it.
    f.end = s.size != 0 ? f.begin + s.size : 0;
    f.typed = s.type == ElfFile::kFunction;
    found.push_back(std::move(f));
  }
  // Typed functions first at an address, so an alias label gives way.
  std::stable_sort(found.begin(), found.end(), [](const CodeFunction &a, const CodeFunction &b) {
    return a.begin != b.begin ? a.begin < b.begin : a.typed > b.typed;
  });
  for (CodeFunction &f : found) {
    if (!m_functions.empty() && m_functions.back().begin == f.begin) continue;
    // A label inside a typed function is a place in it, not a function.
    if (!m_functions.empty() && m_functions.back().typed && m_functions.back().end > f.begin && !f.typed) continue;
    m_functions.push_back(std::move(f));
  }
  for (size_t i = 0; i < m_functions.size(); ++i) {
    CodeFunction &f = m_functions[i];
    uint32_t limit = UINT32_MAX;
    for (const ElfSection &s : sections) {
      if ((s.flags & ElfFile::kExecutable) != 0 && f.begin >= s.address && f.begin < s.address + s.size) {
        limit = s.address + s.size;
      }
    }
    if (i + 1 < m_functions.size()) limit = std::min(limit, m_functions[i + 1].begin);
    // A label of unknown size at 0x100 followed by a function at 0x130 ends at 0x130; the last one
    // in a section ends with the section.
    if (f.end == 0 || f.end > limit) f.end = limit;
    placeInSource(f);
  }
}

void CodeMap::placeInSource(CodeFunction &f) const {
  std::map<uint32_t, uint32_t> bytes, firstLine;  // by file
  const std::vector<LineRange> &ranges = m_lines.ranges();
  auto it = std::upper_bound(ranges.begin(), ranges.end(), f.begin,
                             [](uint32_t a, const LineRange &r) { return a < r.begin; });
  // The range that starts at or before the function may reach into it, so the walk begins one step
  // back.
  if (it != ranges.begin()) --it;
  for (; it != ranges.end() && it->begin < f.end; ++it) {
    if (it->end <= f.begin) continue;
    // Only the overlap counts: a range 0xF8 to 0x108 gives 8 bytes to a function that begins at
    // 0x100.
    bytes[it->file] += std::min(it->end, f.end) - std::max(it->begin, f.begin);
    auto [line, fresh] = firstLine.emplace(it->file, it->line);
    if (!fresh) line->second = std::min(line->second, it->line);
  }
  uint32_t most = 0;
  for (const auto &[file, n] : bytes) {
    // The strict comparison gives a tie to the lowest file index, as the map iterates in key
    // order. With no overlapping range, file stays -1.
    if (n > most) most = n, f.file = static_cast<int>(file), f.line = firstLine[file];
  }
}

void CodeMap::findBranches(const ElfFile &elf) {
  const std::vector<ElfSection> &sections = elf.sections();
  // Mapping symbols: $a starts ARM code, $t Thumb code, $d data.
  struct Mark {
    uint32_t address;
    char kind;
  };
  for (size_t index = 0; index < sections.size(); ++index) {
    const ElfSection &section = sections[index];
    if ((section.flags & ElfFile::kExecutable) == 0 || section.size == 0) continue;
    std::vector<Mark> marks;
    for (const ElfSymbol &s : elf.symbols()) {
      // Accepts "$t" and "$t.12" but not "$tx".
      if (s.section == index && isMappingSymbol(s.name) && (s.name[1] == 'a' || s.name[1] == 't' || s.name[1] == 'd') &&
          (s.name.size() == 2 || s.name[2] == '.')) {
        marks.push_back(Mark{s.value, s.name[1]});
      }
    }
    // Of marks at one address the last in symbol order takes effect, since the earlier ones get an
    // empty region and are skipped below.
    std::stable_sort(marks.begin(), marks.end(), [](const Mark &a, const Mark &b) { return a.address < b.address; });
    const std::vector<uint8_t> bytes = elf.contents(section);
    if (bytes.size() != section.size) continue;  // no bytes in the file to decode
    const uint32_t sectionEnd = section.address + section.size;
    for (size_t m = 0; m < marks.size(); ++m) {
      // Bytes ahead of a section's first mark fall in no region, so isCode is false for them and
      // no branch is looked for there.
      const uint32_t begin = std::max(marks[m].address, section.address);
      const uint32_t end = std::min(m + 1 < marks.size() ? marks[m + 1].address : sectionEnd, sectionEnd);
      if (begin >= end) continue;
      m_regions.push_back(CodeRegion{begin, end, marks[m].kind != 'd'});
      auto half = [&](uint32_t at) {
        const uint32_t o = at - section.address;
        return static_cast<uint32_t>(bytes[o] | bytes[o + 1] << 8);
      };
      if (marks[m].kind == 'a') {
        for (uint32_t at = (begin + 3) & ~3u; at + 4 <= end; at += 4) {
          if (armConditionalBranch(half(at) | half(at + 2) << 16)) m_branches.push_back(ConditionalBranch{at, 4});
        }
      } else if (marks[m].kind == 't') {
        for (uint32_t at = (begin + 1) & ~1u; at + 2 <= end; at += 2) {
          const uint32_t h = half(at);
          if ((h & 0xF800) == 0xF000) {
            // Together with the loop's own step this passes four bytes, so the second half is not
            // tested as a branch.
            at += 2;  // the first half of a BL: its second half follows
          } else if ((h & 0xF000) == 0xD000 && ((h >> 8) & 0xF) < 0xE) {
            m_branches.push_back(ConditionalBranch{at, 2});
          }
        }
      }
    }
  }
  // Sections need not come in address order, and the lookups search these vectors by address.
  std::sort(m_branches.begin(), m_branches.end(),
            [](const ConditionalBranch &a, const ConditionalBranch &b) { return a.address < b.address; });
  std::sort(m_regions.begin(), m_regions.end(), [](const CodeRegion &a, const CodeRegion &b) { return a.begin < b.begin; });
}

// Adds one entry for each file of the line table, in the same order, so that LineRange::file
// indexes m_files too.
void CodeMap::resolveFiles(const std::string &imagePath) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  const fs::path imageDir = fs::absolute(fs::path(imagePath), ignored).parent_path();
  auto find = [&](const std::string &file) -> std::string {
    if (file.empty() || file[0] == '/') return file;
    // For /src/build/fw.elf and lib/a.c this tries /src/build/lib/a.c, then /src/lib/a.c, then
    // /lib/a.c; the nearest match wins.
    for (fs::path dir = imageDir; !dir.empty(); dir = dir.parent_path()) {
      if (fs::is_regular_file(dir / file, ignored)) return FoldPath((dir / file).string());
      // The root is its own parent, so the loop would not end without this.
      if (dir == dir.parent_path()) break;
    }
    return {};
  };
  for (size_t i = 0; i < m_lines.files().size(); ++i) {
    std::string resolved = find(m_lines.files()[i]);
    if (resolved.empty()) resolved = find(m_lines.plainFiles()[i]);
    m_files.push_back(resolved.empty() ? m_lines.files()[i] : resolved);
  }
}

int CodeMap::functionAt(uint32_t linked) const {
  auto it = std::upper_bound(m_functions.begin(), m_functions.end(), linked,
                             [](uint32_t a, const CodeFunction &f) { return a < f.begin; });
  if (it == m_functions.begin()) return -1;
  --it;
  // The function found is the last to begin at or before the address; in a gap behind its end the
  // answer is -1.
  return linked < it->end ? static_cast<int>(it - m_functions.begin()) : -1;
}

int CodeMap::vectorFunction() const {
  const int reset = functionAt(linkedAddress(0)), irq = functionAt(linkedAddress(0x18));
  return reset == irq ? reset : -1;
}

bool CodeMap::isConditionalBranch(uint32_t linked) const {
  // The comparison looks at addresses only, so the size of 0 is a filler.
  return std::binary_search(m_branches.begin(), m_branches.end(), ConditionalBranch{linked, 0},
                            [](const ConditionalBranch &a, const ConditionalBranch &b) { return a.address < b.address; });
}

bool CodeMap::isCode(uint32_t linked) const {
  auto it = std::upper_bound(m_regions.begin(), m_regions.end(), linked,
                             [](uint32_t a, const CodeRegion &r) { return a < r.begin; });
  if (it == m_regions.begin()) return false;
  --it;
  return linked < it->end && it->code;
}

uint32_t CodeMap::linkedAddress(uint32_t executed) const {
  // At address 0 the chip shows flash after a reset and RAM after the
  // remap; what runs there in either case is the vector table, whose bytes
  // sit in flash and are copied to the start of RAM.
  const uint32_t address = executed < chip::kFlashSize ? executed + chip::kFlashBase : executed;
  for (const ElfSegment &s : m_copied) {
    // Subtracting instead of adding the size to the start keeps a segment near the top of the
    // address space from wrapping. Addresses beyond the stored bytes are not translated.
    if (address >= s.physicalAddress && address - s.physicalAddress < s.fileSize) {
      return s.virtualAddress + (address - s.physicalAddress);
    }
  }
  return address;
}

}  // namespace board
