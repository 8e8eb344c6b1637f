/*
 * Turns a file or a byte buffer into the full flash contents the board runs, plus a symbol list
 * when the input is ELF. load() picks the format by the first four bytes and then by the .bin
 * suffix; ELF goes on to fromElfBytes(), where parseElf() places the load segments and
 * parseSymbols() collects names. Flash starts out as 0xFF, so bytes that no input covers read as
 * erased. Whatever changes the flash ends in rehash(), which keeps the stored hash in step with
 * the bytes. symbol() and describe() then search the collected list in both directions, name to
 * address and address to name.
 */
#include "firmware_image.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "chip.h"
#include "read_file.h"

namespace board {

namespace {

constexpr uint16_t kMachineArm = 40;
constexpr uint16_t kTypeExecutable = 2;
constexpr uint32_t kLoadSegment = 1;
constexpr uint32_t kSymbolTable = 2;
// The two header sizes must equal the entry sizes the ELF header states, or the image is refused,
// so the table walks can step by these constants.
constexpr size_t kHeaderSize = 52, kProgramHeaderSize = 32, kSectionHeaderSize = 40, kSymbolSize = 16;

// Little-endian view of the image that works at any alignment. The u8/u16/u32 reads do no bounds
// check, so a has() covering the range must come first. It keeps a reference, so the vector has to
// outlive it.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t> &bytes) : m_bytes(bytes) {}
  // Subtracting from the size, once offset is known to be within it, avoids a sum that could wrap
  // with values taken from the file.
  bool has(uint64_t offset, uint64_t size) const { return offset <= m_bytes.size() && size <= m_bytes.size() - offset; }
  uint32_t u8(uint64_t at) const { return m_bytes[at]; }
  uint32_t u16(uint64_t at) const { return u8(at) | u8(at + 1) << 8; }
  uint32_t u32(uint64_t at) const { return u16(at) | u16(at + 2) << 16; }

 private:
  const std::vector<uint8_t> &m_bytes;
};

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Far beyond any image with its debugging sections (firmware.elf is about
// 170 KB); what is bigger is no image, and is not read into memory.
constexpr size_t kMostImageBytes = 64u << 20;

// Only the missing file gets its wording here; for Unusable the reason filled in by
// ReadRegularFile is passed on as it is.
bool readFile(const std::string &path, std::vector<uint8_t> *bytes, std::string *error) {
  std::string reason;
  switch (ReadRegularFile(path, kMostImageBytes, bytes, &reason)) {
    case FileRead::Read: return true;
    case FileRead::Missing: reason = "no such file"; break;
    case FileRead::Unusable: break;
  }
  *error = path + ": cannot read the image: " + reason;
  return false;
}

// C++ names as a person reads them: "KeyPress(int)" for _Z8KeyPressi.
std::string demangled(const std::string &name) {
  // The demangler allocates its result with malloc, hence the free() below. A plain C name gives a
  // nonzero status and comes back as stored.
  int status = 0;
  char *text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || text == nullptr) return name;
  std::string result(text);
  std::free(text);
  return result;
}

bool endsWith(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// An ELF image is recognised by content, so its name does not matter; a raw image has no
// signature, so the suffix has to vouch for it. On failure *image keeps its earlier contents.
bool FirmwareImage::load(const std::string &path, FirmwareImage *image, std::string *error) {
  std::vector<uint8_t> bytes;
  if (!readFile(path, &bytes, error)) return false;
  const bool elf = bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
  if (elf) {
    if (fromElfBytes(bytes, image, error)) return true;
    *error = path + ": " + *error;
    return false;
  }
  if (!endsWith(path, ".bin")) {
    *error = path + ": not an ELF image (a raw flash image must be named .bin)";
    return false;
  }
  if (bytes.empty() || bytes.size() > chip::kFlashSize) {
    *error = path + ": a raw flash image needs 1 to " + std::to_string(chip::kFlashSize) + " bytes, not " +
             std::to_string(bytes.size());
    return false;
  }
  *image = FirmwareImage{};
  // The fresh image assigned above also drops symbols from an earlier load, which would not fit
  // these bytes.
  image->m_flash.assign(chip::kFlashSize, 0xFF);
  std::copy(bytes.begin(), bytes.end(), image->m_flash.begin());
  image->rehash();
  return true;
}

// Parses into a local image and moves it out at the end, so a failure halfway leaves the caller's
// image as it was.
bool FirmwareImage::fromElfBytes(const std::vector<uint8_t> &bytes, FirmwareImage *image, std::string *error) {
  FirmwareImage parsed;
  parsed.m_flash.assign(chip::kFlashSize, 0xFF);
  if (!parsed.parseElf(bytes, error) || !parsed.parseSymbols(bytes, error)) return false;
  parsed.rehash();
  *image = std::move(parsed);
  return true;
}

// Unlike load(), this takes input of any length: bytes past the flash size are dropped and a short
// or empty input leaves the rest 0xFF.
FirmwareImage FirmwareImage::fromFlash(const std::vector<uint8_t> &bytes) {
  FirmwareImage image;
  image.m_flash.assign(chip::kFlashSize, 0xFF);
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), chip::kFlashSize), image.m_flash.begin());
  image.rehash();
  return image;
}

bool FirmwareImage::patch(uint32_t address, const std::vector<uint8_t> &bytes) {
  // The order matters: address and length are each checked before the unsigned subtractions that
  // use them, which could otherwise wrap. A patch ending exactly at the end of flash is accepted.
  if (address < chip::kFlashBase || bytes.size() > chip::kFlashSize ||
      address - chip::kFlashBase > chip::kFlashSize - bytes.size()) {
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), m_flash.begin() + (address - chip::kFlashBase));
  rehash();
  return true;
}

namespace {

// FNV-1a over the flash padded to its 128 KB with erased bytes.
uint64_t flashHashOf(const std::vector<uint8_t> &flash) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < chip::kFlashSize; ++i) hash = (hash ^ (i < flash.size() ? flash[i] : 0xFF)) * 1099511628211ull;
  return hash;
}

}  // namespace

void FirmwareImage::rehash() { m_hash = flashHashOf(m_flash); }

uint64_t FirmwareImage::erasedFlashHash() {
  // Each new FirmwareImage starts with this value, so it is computed once. Hashing an empty vector
  // gives the hash of erased flash because missing bytes count as 0xFF.
  static const uint64_t hash = flashHashOf({});
  return hash;
}

bool FirmwareImage::parseElf(const std::vector<uint8_t> &bytes, std::string *error) {
  const Reader in(bytes);
  if (!in.has(0, kHeaderSize) || in.u32(0) != 0x464C457F) {
    *error = "damaged ELF image: header cut short";
    return false;
  }
  if (in.u8(4) != 1 || in.u8(5) != 1) {
    *error = "not a 32-bit little-endian ELF image, so not for the ARM7TDMI";
    return false;
  }
  if (in.u16(18) != kMachineArm) {
    *error = "wrong architecture: ELF machine " + std::to_string(in.u16(18)) + ", the board needs ARM (40)";
    return false;
  }
  if (in.u16(16) != kTypeExecutable) {
    *error = "not an executable ELF image (an object file or library?)";
    return false;
  }
  const uint32_t phoff = in.u32(28), phnum = in.u16(44);
  // A table with no entries passes here and ends in the "nothing to load" error further down.
  if (in.u16(42) != kProgramHeaderSize || !in.has(phoff, uint64_t{phnum} * kProgramHeaderSize)) {
    *error = "damaged ELF image: program headers out of the file";
    return false;
  }
  bool loaded = false;
  struct Loaded {
    uint32_t address, size;
  };
  std::vector<Loaded> segments;
  for (uint32_t i = 0; i < phnum; ++i) {
    const uint64_t at = phoff + uint64_t{i} * kProgramHeaderSize;
    const uint32_t offset = in.u32(at + 4), paddr = in.u32(at + 12), filesz = in.u32(at + 16);
    // A segment without file bytes, such as zero-initialised RAM, puts nothing into flash and is
    // skipped before the range checks, which its RAM address would fail.
    if (in.u32(at) != kLoadSegment || filesz == 0) continue;
    if (!in.has(offset, filesz)) {
      *error = "damaged ELF image: a segment's bytes lie beyond the end of the file";
      return false;
    }
    // The physical address is tested because it says where the bytes are stored; initialised data
    // that runs in RAM still has its copy in flash.
    if (paddr < chip::kFlashBase || filesz > chip::kFlashSize || paddr - chip::kFlashBase > chip::kFlashSize - filesz) {
      *error = "segment at " + hex(paddr) + " (" + std::to_string(filesz) + " bytes) lies outside the flash";
      return false;
    }
    // Two segments for the same flash bytes: one would overwrite the other,
    // and which one the linker meant cannot be told.
    for (const Loaded &other : segments) {
      // Ends are exclusive, so neighbours may touch: with one segment at offset 0 of size 0x100, a
      // second at 0x100 passes and one at 0xFF is refused. The sums cannot wrap, as both segments
      // already lie inside the flash.
      if (paddr < other.address + other.size && other.address < paddr + filesz) {
        *error = "segments at " + hex(other.address) + " (" + std::to_string(other.size) + " bytes) and " +
                 hex(paddr) + " (" + std::to_string(filesz) + " bytes) overlap";
        return false;
      }
    }
    segments.push_back({paddr, filesz});
    std::copy_n(bytes.begin() + offset, filesz, m_flash.begin() + (paddr - chip::kFlashBase));
    loaded = true;
  }
  if (!loaded) {
    *error = "the ELF image has nothing to load into flash";
    return false;
  }
  return true;
}

// Appends to m_symbols in table order, which decides ties in symbol() and describe().
bool FirmwareImage::parseSymbols(const std::vector<uint8_t> &bytes, std::string *error) {
  const Reader in(bytes);
  const uint32_t shoff = in.u32(32), shnum = in.u16(48);
  if (shoff == 0 || shnum == 0) return true;  // stripped: no names in reports
  if (in.u16(46) != kSectionHeaderSize || !in.has(shoff, uint64_t{shnum} * kSectionHeaderSize)) {
    *error = "damaged ELF image: section headers out of the file";
    return false;
  }
  for (uint32_t i = 0; i < shnum; ++i) {
    const uint64_t at = shoff + uint64_t{i} * kSectionHeaderSize;
    if (in.u32(at + 4) != kSymbolTable) continue;
    const uint32_t offset = in.u32(at + 16), size = in.u32(at + 20), link = in.u32(at + 24);
    const uint64_t strAt = shoff + uint64_t{link} * kSectionHeaderSize;
    // strAt is only an offset until link is known to be a valid section index; the string table's
    // header is read after this check.
    if (link >= shnum || !in.has(offset, size)) {
      *error = "damaged ELF image: symbol table out of the file";
      return false;
    }
    const uint32_t strOffset = in.u32(strAt + 16), strSize = in.u32(strAt + 20);
    if (!in.has(strOffset, strSize)) {
      *error = "damaged ELF image: symbol names out of the file";
      return false;
    }
    // The 64-bit sum cannot wrap, and a partial entry at the end of the table is left out.
    for (uint64_t s = offset; s + kSymbolSize <= uint64_t{offset} + size; s += kSymbolSize) {
      const uint32_t name = in.u32(s), type = in.u8(s + 12) & 0xF;
      // Name offset 0 means unnamed. The types kept are untyped (0), data object (1) and function
      // (2), so section and file symbols drop out.
      if (name == 0 || name >= strSize || (type != 0 && type != 1 && type != 2)) continue;
      const auto *text = reinterpret_cast<const char *>(bytes.data() + strOffset + name);
      // The length is capped at the end of the string table, so a name lacking its terminator
      // stops there.
      const std::string symbolName(text, ::strnlen(text, strSize - name));
      if (symbolName.empty() || symbolName[0] == '$') continue;  // ARM mapping symbols
      const bool function = type == 2;
      // Bit 0 of a function's value marks Thumb code and is not part of the address: 0x101 becomes
      // 0x100. Data may lie at odd addresses, so its value stays whole.
      const uint32_t value = function ? in.u32(s + 4) & ~1u : in.u32(s + 4);
      m_symbols.push_back(ImageSymbol{symbolName, value, in.u32(s + 8), function});
    }
  }
  return true;
}

// Compares names as stored, so a C++ function must be asked for by its mangled name; the first
// match wins.
std::optional<uint32_t> FirmwareImage::symbol(const std::string &name) const {
  for (const ImageSymbol &s : m_symbols) {
    if (s.name == name) return s.address;
  }
  return std::nullopt;
}

std::string FirmwareImage::describe(uint32_t address) const {
  const ImageSymbol *best = nullptr;
  for (const ImageSymbol &s : m_symbols) {
    if (!s.function || s.address > address) continue;
    // A function of size 0 still covers its first byte. Where ranges nest, the one starting
    // closest below the address wins, and among equal starts the later symbol. For a function at
    // 0x100 of size 0x20, address 0x112 gives "+0x12".
    const bool inside = address - s.address < std::max<uint32_t>(s.size, 1);
    if (inside && (!best || s.address >= best->address)) best = &s;
  }
  if (!best) return "";
  char offset[16];
  std::snprintf(offset, sizeof offset, "+0x%X", address - best->address);
  return demangled(best->name) + offset;
}

}  // namespace board
