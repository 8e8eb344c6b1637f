/*
 * Turns the battery-backed state of a chip into a small file and back. Reading checks the whole
 * file before it fills a BoardState, and applying that state writes it to the chip, replaying the
 * switch-off through the supply controller's registers if needed. Saving goes straight from the
 * chip to the current format, while reading also takes the older one.
 */
#include "board_state_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "read_file.h"
#include "replace_file.h"

namespace board {

namespace {

// "TXBS", format 2, RTC time as packed BCD, flags (bit 0: switched off),
// then the backup RAM. Format 1 had no flags word.
constexpr char kMagic[4] = {'T', 'X', 'B', 'S'};
constexpr uint32_t kFormat = 2, kFormatWithoutFlags = 1;
constexpr size_t kHeader = 16, kHeaderWithoutFlags = 12;
constexpr size_t kFileSize = kHeader + chip::kBackupRamSize;  // the larger of the two formats
constexpr uint32_t kSwitchedOff = 1u << 0;

// The supply controller as the firmware's switch-off leaves it.
constexpr uint32_t kSupcMr = 0xFFFFFD18, kSupcWumr = 0xFFFFFD1C, kSupcWuir = 0xFFFFFD20, kSupcCr = 0xFFFFFD10;
constexpr uint32_t kSupplyKey = 0xA5000000, kFlashOn = 1u << 19, kRtcOn = 1u << 18, kKeepBackupRam = 1u << 17;
constexpr uint32_t kWakeOnPin = 1u << 0, kBackupMode = 1u << 2;

void putWord(std::vector<uint8_t> &out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Does no bounds check: the caller makes sure that four bytes are there from at on.
uint32_t word(const std::vector<uint8_t> &in, size_t at) {
  return uint32_t{in[at]} | uint32_t{in[at + 1]} << 8 | uint32_t{in[at + 2]} << 16 | uint32_t{in[at + 3]} << 24;
}

}  // namespace

StateLoad ReadBoardState(const std::string &path, BoardState *state, std::string *error) {
  std::vector<uint8_t> bytes;
  std::string reason;
  switch (ReadRegularFile(path, kFileSize, &bytes, &reason)) {
    case FileRead::Missing: return StateLoad::Missing;
    case FileRead::Unusable:
      // Kept as it is: a saved board that could not be read is never
      // replaced by a fresh one.
      *error = path + ": cannot use it as the board's state file: " + reason;
      return StateLoad::Damaged;
    case FileRead::Read: break;
  }
  // A file too short to hold a format word counts as format 0, which the check below refuses.
  const uint32_t format = bytes.size() >= 8 ? word(bytes, 4) : 0;
  const size_t header = format == kFormatWithoutFlags ? kHeaderWithoutFlags : kHeader;
  // The exact size matters later: it keeps the reads of the header inside the bytes and makes the
  // copy fill backupRam exactly. Nothing is written to state before this check has passed.
  if (std::memcmp(bytes.data(), kMagic, std::min<size_t>(bytes.size(), 4)) != 0 || bytes.size() < 8 ||
      (format != kFormat && format != kFormatWithoutFlags) || bytes.size() != header + chip::kBackupRamSize) {
    *error = path + ": not a board state file of this version (" + std::to_string(bytes.size()) + " bytes)";
    return StateLoad::Damaged;
  }
  state->rtcTime = word(bytes, 8);
  // In format 1 the word at 12 is already backup RAM, so it must not be read as flags; such a
  // board counts as not switched off.
  state->switchedOff = format == kFormat && (word(bytes, 12) & kSwitchedOff) != 0;
  std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(header), bytes.end(), state->backupRam.begin());
  return StateLoad::Loaded;
}

void ApplyBoardState(const BoardState &state, chip::Chip &chip) {
  std::copy(state.backupRam.begin(), state.backupRam.end(), chip.backupRam());
  chip.setRtcTime(state.rtcTime);
  if (!state.switchedOff) return;
  chip.write(kSupcMr, kSupplyKey | kFlashOn | kRtcOn | kKeepBackupRam, 4);
  chip.write(kSupcWumr, kWakeOnPin, 4);
  chip.write(kSupcWuir, 0, 4);
  // Comes last because it turns the core off: the supplies to keep and the wake-up pin have to be
  // set by then.
  chip.write(kSupcCr, kSupplyKey | kBackupMode, 4);
}

StateLoad LoadBoardState(const std::string &path, chip::Chip &chip, std::string *error) {
  BoardState state;
  const StateLoad result = ReadBoardState(path, &state, error);
  if (result == StateLoad::Loaded) ApplyBoardState(state, chip);
  return result;
}

bool SaveBoardState(const std::string &path, chip::Chip &chip, std::string *error) {
  std::vector<uint8_t> bytes(kMagic, kMagic + 4);
  putWord(bytes, kFormat);
  putWord(bytes, chip.rtcTime());
  // Core off with the display still on is only sleep, so it is saved without the flag and the next
  // run wakes it.
  putWord(bytes, chip.coreOff() && !chip.lcdOn() ? kSwitchedOff : 0);
  bytes.insert(bytes.end(), chip.backupRam(), chip.backupRam() + chip::kBackupRamSize);
  return ReplaceFileContents(path, bytes.data(), bytes.size(), error);
}

}  // namespace board
