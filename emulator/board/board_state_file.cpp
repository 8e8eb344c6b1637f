#include "board_state_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "read_file.h"
#include "replace_file.h"

namespace board {

namespace {

// "TXBS", format 1, RTC time as packed BCD, then the backup RAM.
constexpr char kMagic[4] = {'T', 'X', 'B', 'S'};
constexpr uint32_t kFormat = 1;
constexpr size_t kHeader = 12;
constexpr size_t kFileSize = kHeader + chip::kBackupRamSize;

void putWord(std::vector<uint8_t> &out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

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
  if (bytes.size() != kFileSize || std::memcmp(bytes.data(), kMagic, 4) != 0 || word(bytes, 4) != kFormat) {
    *error = path + ": not a board state file of this version (" + std::to_string(bytes.size()) + " bytes)";
    return StateLoad::Damaged;
  }
  state->rtcTime = word(bytes, 8);
  std::copy(bytes.begin() + kHeader, bytes.end(), state->backupRam.begin());
  return StateLoad::Loaded;
}

void ApplyBoardState(const BoardState &state, chip::Chip &chip) {
  std::copy(state.backupRam.begin(), state.backupRam.end(), chip.backupRam());
  chip.setRtcTime(state.rtcTime);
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
  bytes.insert(bytes.end(), chip.backupRam(), chip.backupRam() + chip::kBackupRamSize);
  return ReplaceFileContents(path, bytes.data(), bytes.size(), error);
}

}  // namespace board
