/*
 * Decodes .debug_line into sorted ranges that tie code addresses to a file and line.
 * LineTable::read first collects compilation directories from .debug_info, keyed by line program
 * offset, because the paths in a unit's header are joined to them. Then, unit by unit, it reads
 * the header, merges the files into one shared list through fileIndex, and runs the line program
 * to get rows, which become ranges. Sorting and dropping overlaps comes last, and the binary
 * search in at() depends on it. Damage found in .debug_line ends the read with a message, while
 * trouble in .debug_info just costs directories.
 */
#include "dwarf_line_table.h"

#include <algorithm>
#include <map>
#include <optional>

#include "byte_reader.h"

namespace board {

namespace {

// DW_FORM_* values the unit headers and file tables use.
enum Form : uint64_t {
  // Forms whose values are of no use here are listed too: readForm must know how many bytes each
  // takes to reach the attribute after it.
  kAddr = 0x01, kBlock2 = 0x03, kBlock4 = 0x04, kData2 = 0x05, kData4 = 0x06, kData8 = 0x07, kString = 0x08,
  kBlock = 0x09, kBlock1 = 0x0a, kData1 = 0x0b, kFlag = 0x0c, kSdata = 0x0d, kStrp = 0x0e, kUdata = 0x0f,
  kRefAddr = 0x10, kRef1 = 0x11, kRef2 = 0x12, kRef4 = 0x13, kRef8 = 0x14, kRefUdata = 0x15, kIndirect = 0x16,
  kSecOffset = 0x17, kExprloc = 0x18, kFlagPresent = 0x19, kStrx = 0x1a, kAddrx = 0x1b, kRefSup4 = 0x1c,
  kStrpSup = 0x1d, kData16 = 0x1e, kLineStrp = 0x1f, kRefSig8 = 0x20, kImplicitConst = 0x21, kLoclistx = 0x22,
  kRnglistx = 0x23, kStrx1 = 0x25, kStrx2 = 0x26, kStrx3 = 0x27, kStrx4 = 0x28, kAddrx1 = 0x29, kAddrx2 = 0x2a,
  kAddrx3 = 0x2b, kAddrx4 = 0x2c,
};
constexpr uint64_t kAtStmtList = 0x10, kAtCompDir = 0x1b;
constexpr uint64_t kLnctPath = 1, kLnctDirectoryIndex = 2;

// The two string sections that kStrp and kLineStrp values are offsets into, loaded once for all
// units.
struct Strings {
  std::vector<uint8_t> str, lineStr;
};

// An attribute's value: a number, or a string for the string forms. False
// for a form this reader does not know (the caller gives up on the unit).
bool readForm(ByteReader &in, uint64_t form, unsigned addressSize, const Strings &strings, uint64_t *number,
              std::string *text) {
  *number = 0;
  // Forms that are merely skipped, such as blocks, leave a number of 0 and an empty text.
  text->clear();
  switch (form) {
    case kAddr: *number = addressSize == 8 ? in.u64() : in.u32(); return true;
    case kData1: case kRef1: case kFlag: case kStrx1: case kAddrx1: *number = in.u8(); return true;
    case kData2: case kRef2: case kStrx2: case kAddrx2: *number = in.u16(); return true;
    case kStrx3: case kAddrx3: *number = in.u16() | uint64_t{in.u8()} << 16; return true;
    // Offset forms are four bytes wide because units in the 64-bit format are turned away before
    // their attributes are read.
    case kData4: case kRef4: case kRefAddr: case kSecOffset: case kRefSup4: case kStrpSup: case kStrx4: case kAddrx4:
      *number = in.u32();
      return true;
    case kData8: case kRef8: case kRefSig8: *number = in.u64(); return true;
    case kData16: in.skip(16); return true;
    case kSdata: *number = static_cast<uint64_t>(in.signed128()); return true;
    case kUdata: case kRefUdata: case kStrx: case kAddrx: case kLoclistx: case kRnglistx:
      *number = in.unsigned128();
      return true;
    case kString: *text = in.text(); return true;
    case kStrp: *text = StringAt(strings.str.data(), strings.str.size(), in.u32()); return true;
    case kLineStrp: *text = StringAt(strings.lineStr.data(), strings.lineStr.size(), in.u32()); return true;
    case kBlock1: in.skip(in.u8()); return true;
    case kBlock2: in.skip(in.u16()); return true;
    case kBlock4: in.skip(in.u32()); return true;
    case kBlock: case kExprloc: in.skip(static_cast<size_t>(in.unsigned128())); return true;
    // Neither form has bytes at this place: a present flag is its own value, and an implicit
    // constant is stored in the abbreviation.
    case kFlagPresent: case kImplicitConst: return true;
    // The data itself names the real form just ahead of the value, so the call is repeated with
    // that form.
    case kIndirect: return readForm(in, in.unsigned128(), addressSize, strings, number, text);
    default: return false;
  }
}

// The compilation directory of each unit, by the offset of its line program.
std::map<uint64_t, std::string> compilationDirectories(const ElfFile &elf, const Strings &strings) {
  // Only the first entry of each unit is decoded, since that is the one that describes the unit as
  // a whole.
  std::map<uint64_t, std::string> dirs;
  const std::vector<uint8_t> info = elf.contents(".debug_info"), abbrev = elf.contents(".debug_abbrev");
  ByteReader in(info.data(), info.size());
  while (!in.atEnd() && !in.failed()) {
    const size_t unitStart = in.position();
    const uint32_t length = in.u32();
    if (length >= 0xFFFFFFF0u) break;  // 64-bit DWARF: not made by this toolchain
    // The length does not count its own four bytes: a unit at 0 with length 0x50 is followed by
    // one at 0x54. Seeking there at the end of the loop makes up for whatever was left unread.
    const size_t next = unitStart + 4 + length;
    const uint16_t version = in.u16();
    uint64_t abbrevOffset = 0;
    unsigned addressSize = 4;
    // Version 5 added the unit type and put the address size ahead of the abbreviation offset.
    if (version >= 5) {
      in.u8();  // unit type
      addressSize = in.u8();
      abbrevOffset = in.u32();
    } else {
      abbrevOffset = in.u32();
      addressSize = in.u8();
    }
    const uint64_t code = in.unsigned128();
    // Find the abbreviation of the unit's first entry.
    ByteReader a(abbrev.data(), abbrev.size());
    a.seek(static_cast<size_t>(abbrevOffset));
    std::vector<std::pair<uint64_t, uint64_t>> attributes;
    // Abbreviations vary in length and have no index, so each one has to be walked through to get
    // to the next. Code 0 ends the unit's table.
    while (!a.failed()) {
      const uint64_t c = a.unsigned128();
      if (c == 0) break;
      a.unsigned128();  // tag
      a.u8();           // children
      std::vector<std::pair<uint64_t, uint64_t>> list;
      for (;;) {
        const uint64_t name = a.unsigned128(), form = a.unsigned128();
        if (name == 0 && form == 0) break;
        // The constant sits between the pairs of the abbreviation; left unread, it would be taken
        // for the next attribute name.
        if (form == kImplicitConst) a.signed128();
        list.emplace_back(name, form);
        if (a.failed()) break;
      }
      if (c == code) {
        attributes = std::move(list);
        break;
      }
    }
    std::string dir;
    std::optional<uint64_t> stmtList;
    for (const auto &[name, form] : attributes) {
      uint64_t number = 0;
      std::string text;
      // The length of an unknown form is unknown as well, so the later attributes cannot be
      // located. Those already read still count.
      if (!readForm(in, form, addressSize, strings, &number, &text)) break;
      if (name == kAtCompDir) dir = text;
      if (name == kAtStmtList) stmtList = number;
    }
    // Offset 0 is a valid place for a line program, which is why an optional and not a zero marks
    // a unit without one.
    if (stmtList) dirs[*stmtList] = dir;
    in.seek(next);
  }
  return dirs;
}

// An absolute name stands by itself: "/w" and "a.c" give "/w/a.c", but "/w" and "/usr/b.h" give
// "/usr/b.h".
std::string joinPath(const std::string &dir, const std::string &name) {
  if (name.empty() || name[0] == '/' || dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// One output of the line program. A row with endSequence set holds the first address past the code
// and starts no range itself.
struct Row {
  uint32_t address;
  uint32_t file;
  uint32_t line;
  bool endSequence;
};

struct Header {
  uint16_t version = 0;
  uint8_t minInstructionLength = 1;
  int8_t lineBase = 0;
  uint8_t lineRange = 1;
  uint8_t opcodeBase = 1;
  // Entry op - 1 is the number of operands of standard opcode op, used to step over opcodes that
  // read does not interpret.
  std::vector<uint8_t> opcodeLengths;
  std::vector<std::string> files;  // by the unit's own file number
  // The same without the compilation directory: a directory that a prefix
  // map made relative may be relative to the source tree instead of to it.
  std::vector<std::string> plainFiles;
  unsigned addressSize = 4;
};

// Reads a version 5 table: a list of (content type, form) pairs, then entries laid out by it.
// Directory entries are returned as written; file entries are joined to their directory, or left
// alone when its index is out of range.
bool readEntryTable(ByteReader &in, unsigned addressSize, const Strings &strings, bool directories,
                    const std::vector<std::string> &dirs, std::vector<std::string> *out) {
  const uint8_t formatCount = in.u8();
  std::vector<std::pair<uint64_t, uint64_t>> format;
  for (uint8_t i = 0; i < formatCount; ++i) {
    const uint64_t type = in.unsigned128();
    format.emplace_back(type, in.unsigned128());
  }
  const uint64_t count = in.unsigned128();
  // With an empty format an entry takes no bytes, so a damaged count would not run into the end of
  // the data and has to be limited here.
  if (count > in.size() - in.position()) return false;  // more entries than bytes left
  for (uint64_t i = 0; i < count && !in.failed(); ++i) {
    std::string path;
    uint64_t dir = 0;
    for (const auto &[type, form] : format) {
      uint64_t number = 0;
      std::string text;
      if (!readForm(in, form, addressSize, strings, &number, &text)) return false;
      if (type == kLnctPath) path = text;
      if (type == kLnctDirectoryIndex) dir = number;
    }
    out->push_back(directories || dir >= dirs.size() ? path : joinPath(dirs[dir], path));
  }
  return !in.failed();
}

// Fills files and plainFiles in step, so a file number of the unit means the same entry in both.
// False means an unknown version or damaged data.
bool readHeader(ByteReader &in, const Strings &strings, const std::string &compDir, Header *h, size_t *programStart) {
  h->version = in.u16();
  if (h->version < 2 || h->version > 5) return false;
  if (h->version >= 5) {
    h->addressSize = in.u8();
    in.u8();  // segment selector size
  }
  // The length counts from the end of this field, which gives the program's start without relying
  // on where the tables turn out to end.
  const uint32_t headerLength = in.u32();
  *programStart = in.position() + headerLength;
  h->minInstructionLength = in.u8();
  if (h->version >= 4) in.u8();  // maximum operations per instruction: 1 on ARM
  in.u8();                       // default is_stmt: rows are taken whatever it says
  // The smallest line step may be negative: a byte of 0xFB is -5.
  h->lineBase = static_cast<int8_t>(in.u8());
  h->lineRange = in.u8();
  h->opcodeBase = in.u8();
  // The line program divides by lineRange, and opcode lengths are counted from 1 up to opcodeBase.
  if (h->lineRange == 0 || h->opcodeBase == 0) return false;
  for (unsigned i = 1; i < h->opcodeBase; ++i) h->opcodeLengths.push_back(in.u8());
  if (h->version >= 5) {
    std::vector<std::string> plain;
    if (!readEntryTable(in, h->addressSize, strings, true, {}, &plain)) return false;
    std::vector<std::string> dirs = plain;
    for (std::string &d : dirs) d = joinPath(compDir, d);
    // Entry 0 is the compilation directory itself. Joining would double a relative one, making
    // "build/build" of "build".
    if (!dirs.empty()) dirs[0] = compDir.empty() ? dirs[0] : compDir;
    const size_t at = in.position();
    if (!readEntryTable(in, h->addressSize, strings, false, dirs, &h->files)) return false;
    // The same file table is decoded a second time, now against the directories that were not
    // joined to compDir.
    in.seek(at);
    return readEntryTable(in, h->addressSize, strings, false, plain, &h->plainFiles);
  }
  // Before version 5 directory 0 is implied and not stored, so an empty entry keeps the stored
  // ones numbered from 1.
  std::vector<std::string> plain{std::string{}};
  for (std::string d = in.text(); !d.empty() && !in.failed(); d = in.text()) plain.push_back(d);
  h->files.push_back({});  // file numbers start at 1 before version 5
  h->plainFiles.push_back({});
  for (std::string name = in.text(); !name.empty() && !in.failed(); name = in.text()) {
    const uint64_t dir = in.unsigned128();
    in.unsigned128();  // modification time
    in.unsigned128();  // length
    const std::string d = dir < plain.size() ? plain[dir] : std::string{};
    // With compDir "/w", directory "src" and name "a.c" this gives "/w/src/a.c", and the plain
    // path is "src/a.c". Directory 0 is treated apart because joinPath returns an empty name as it
    // is, which would lose compDir.
    h->files.push_back(joinPath(dir == 0 ? compDir : joinPath(compDir, d), name));
    h->plainFiles.push_back(joinPath(d, name));
  }
  return !in.failed();
}

}  // namespace

// Works on the text alone and does not ask the file system, so symbolic links are not followed.
std::string FoldPath(const std::string &path) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      // A ".." cancels the part before it. With none left it is dropped at the root, so "/../a" is
      // "/a", but kept in a relative path, so "../../a" stays.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string folded = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) folded += (i ? "/" : "") + parts[i];
  return folded.empty() ? "." : folded;
}

// Both vectors grow together, so one index serves files() and plainFiles(). Units that name the
// same folded path share an entry, with the plain path of whichever came first.
uint32_t LineTable::fileIndex(const std::string &path, const std::string &plain) {
  const std::string folded = FoldPath(path);
  const auto at = std::find(m_files.begin(), m_files.end(), folded);
  if (at != m_files.end()) return static_cast<uint32_t>(at - m_files.begin());
  m_files.push_back(folded);
  m_plainFiles.push_back(plain.empty() ? folded : FoldPath(plain));
  return static_cast<uint32_t>(m_files.size() - 1);
}

bool LineTable::read(const ElfFile &elf, LineTable *table, std::string *error) {
  LineTable result;
  Strings strings{elf.contents(".debug_str"), elf.contents(".debug_line_str")};
  const std::map<uint64_t, std::string> compDirs = compilationDirectories(elf, strings);
  const std::vector<uint8_t> lines = elf.contents(".debug_line");
  ByteReader in(lines.data(), lines.size());
  std::vector<Row> rows;
  while (!in.atEnd()) {
    const size_t unitStart = in.position();
    const uint32_t length = in.u32();
    // Values from 0xFFFFFFF0 up announce other length formats, which are not read. The last test
    // keeps unitEnd within the section.
    if (in.failed() || length >= 0xFFFFFFF0u || length > lines.size() - in.position()) {
      *error = "damaged line table (.debug_line) at offset " + std::to_string(unitStart);
      return false;
    }
    const size_t unitEnd = in.position() + length;
    const auto dir = compDirs.find(unitStart);
    Header h;
    size_t programStart = 0;
    // A program start beyond the unit would make the unsigned size of the program reader wrap.
    if (!readHeader(in, strings, dir != compDirs.end() ? dir->second : std::string{}, &h, &programStart) ||
        programStart > unitEnd) {
      *error = "damaged or unknown line table header (.debug_line) at offset " + std::to_string(unitStart);
      return false;
    }
    // Translates the unit's own file numbers into indexes of the shared list.
    std::vector<uint32_t> fileIds;
    for (size_t i = 0; i < h.files.size(); ++i) {
      fileIds.push_back(result.fileIndex(h.files[i], i < h.plainFiles.size() ? h.plainFiles[i] : std::string{}));
    }
    ByteReader program(lines.data() + programStart, unitEnd - programStart);
    uint32_t address = 0, file = 1, line = 1;
    // A file number without an entry is marked UINT32_MAX, and the range loop leaves such rows
    // out.
    auto emit = [&](bool end) {
      rows.push_back(Row{address, file < fileIds.size() ? fileIds[file] : UINT32_MAX, line, end});
    };
    while (!program.atEnd() && !program.failed()) {
      const uint8_t op = program.u8();
      if (op >= h.opcodeBase) {
        // One special opcode moves both address and line and adds a row. With opcodeBase 13,
        // lineBase -5, lineRange 14 and 2-byte instructions, opcode 75 adjusts to 62: the address
        // grows by 62 / 14 * 2 = 8 and the line by -5 + 6 = 1.
        const unsigned adjusted = op - h.opcodeBase;
        address += (adjusted / h.lineRange) * h.minInstructionLength;
        line += static_cast<uint32_t>(h.lineBase + static_cast<int>(adjusted % h.lineRange));
        emit(false);
        continue;
      }
      switch (op) {
        case 0: {  // extended
          const uint64_t size = program.unsigned128();
          if (size > program.size() - program.position()) {
            program.seek(program.size() + 1);  // runs past the unit: damaged
            break;
          }
          const size_t next = program.position() + static_cast<size_t>(size);
          const uint8_t sub = size > 0 ? program.u8() : 0;
          if (sub == 1) {
            emit(true);
            // The next sequence starts from the initial state again and sets its own address.
            address = 0, file = 1, line = 1;
          } else if (sub == 2) {
            address = program.u32();
          }
          // Goes by the stated size, which also steps over extended opcodes not handled here.
          program.seek(next);
          break;
        }
        case 1: emit(false); break;
        case 2: address += static_cast<uint32_t>(program.unsigned128() * h.minInstructionLength); break;
        case 3: line += static_cast<uint32_t>(program.signed128()); break;
        case 4: file = static_cast<uint32_t>(program.unsigned128()); break;
        // Advances the address as special opcode 255 would, without a row: with the numbers above,
        // 242 / 14 * 2 = 34 bytes.
        case 8: address += ((255u - h.opcodeBase) / h.lineRange) * h.minInstructionLength; break;
        // This operand is a plain byte count and is not multiplied by the instruction length.
        case 9: address += program.u16(); break;
        default:
          for (unsigned i = 0; i < h.opcodeLengths[op - 1]; ++i) program.unsigned128();
          break;
      }
    }
    if (program.failed()) {
      *error = "damaged line program (.debug_line) at offset " + std::to_string(unitStart);
      return false;
    }
    // Each sequence's rows become ranges up to the next row; of rows at the
    // same address, the last one holds.
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
      if (rows[i].endSequence || rows[i + 1].address <= rows[i].address || rows[i].file == UINT32_MAX) continue;
      result.m_ranges.push_back(LineRange{rows[i].address, rows[i + 1].address, rows[i].file, rows[i].line});
    }
    // Rows must not carry over, or the last row of this unit would be paired with the first of the
    // next.
    rows.clear();
    in.seek(unitEnd);
  }
  std::stable_sort(result.m_ranges.begin(), result.m_ranges.end(),
            [](const LineRange &a, const LineRange &b) { return a.begin < b.begin; });
  // A sequence for code the linker dropped starts at address 0 and overlaps
  // what is really there; the first range at an address holds.
  std::vector<LineRange> kept;
  for (const LineRange &r : result.m_ranges) {
    // An overlapping range is dropped whole, not trimmed: after 0x0 to 0x20, one that begins at
    // 0x10 goes and one that begins at 0x20 stays.
    if (!kept.empty() && r.begin < kept.back().end) continue;
    kept.push_back(r);
  }
  result.m_ranges = std::move(kept);
  *table = std::move(result);
  return true;
}

const LineRange *LineTable::at(uint32_t address) const {
  auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), address,
                             [](uint32_t a, const LineRange &r) { return a < r.begin; });
  if (it == m_ranges.begin()) return nullptr;
  --it;
  // Gaps between ranges give null. The pointer refers into m_ranges and is valid only as long as
  // the table is unchanged.
  return address < it->end ? &*it : nullptr;
}

}  // namespace board
