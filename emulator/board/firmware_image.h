// The image the board runs: the flash contents and, from an ELF file, the
// symbols that name functions in fault reports and the stacks in the power
// report. A .bin file is the raw flash contents from its start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace board {

struct ImageSymbol {
  std::string name;
  uint32_t address;  // Thumb bit cleared for functions
  uint32_t size;
  bool function;
};

class FirmwareImage {
 public:
  // False with a message for a missing, damaged or non-ARM image.
  static bool load(const std::string &path, FirmwareImage *image, std::string *error);
  // An ELF image held in memory (tests build bad images this way).
  static bool fromElfBytes(const std::vector<uint8_t> &bytes, FirmwareImage *image, std::string *error);
  // Raw flash contents from the start of flash, without symbols.
  static FirmwareImage fromFlash(const std::vector<uint8_t> &bytes);
  // Overwrites flash bytes at a flash address (a test's fault planted in a real image).
  bool patch(uint32_t address, const std::vector<uint8_t> &bytes);

  const std::vector<uint8_t> &flash() const { return m_flash; }  // 128 KB, erased bytes 0xFF
  // FNV-1a over the 128 KB of flash (erased bytes 0xFF where the image has
  // none), worked out once per image: snapshots carry it to be matched.
  uint64_t flashHash() const { return m_hash; }
  std::optional<uint32_t> symbol(const std::string &name) const;
  // "name+0x12" for the function around address, or "" when none is known.
  std::string describe(uint32_t address) const;
  bool hasSymbols() const { return !m_symbols.empty(); }

 private:
  bool parseElf(const std::vector<uint8_t> &bytes, std::string *error);
  bool parseSymbols(const std::vector<uint8_t> &bytes, std::string *error);

  void rehash();
  static uint64_t erasedFlashHash();

  std::vector<uint8_t> m_flash;
  std::vector<ImageSymbol> m_symbols;
  uint64_t m_hash = erasedFlashHash();
};

}  // namespace board
