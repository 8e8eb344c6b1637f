// A board snapshot in a file: what Board::saveState gives (and whatever the
// program running the board adds after it), behind a header that names the
// format and the image, and a checksum.
//
//   "TXSNAPSH"  magic
//   u32         format (kSnapshotFormat)
//   u64         the image's hash (Board::imageHash)
//   u64         payload size
//   u32         CRC-32 of the payload
//   payload
//
// Written whole in one step (a reader sees the old file or the new one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace board {

class Board;
class BoardBenchSession;

inline constexpr uint32_t kSnapshotFormat = 1;

uint32_t Crc32(const uint8_t *bytes, size_t n);

// False with the reason in error.
bool WriteSnapshotFile(const std::string &path, uint64_t imageHash, const std::vector<uint8_t> &payload,
                       std::string *error);
// False with the reason in error (another image, another format, cut short,
// damaged); payload untouched then.
bool ReadSnapshotFile(const std::string &path, uint64_t imageHash, std::vector<uint8_t> *payload, std::string *error);

// What tallix-board keeps in its snapshots: the board, then the test-bench
// session in front of it.
std::vector<uint8_t> TakeSnapshot(const Board &board, const BoardBenchSession &session);
// False with the reason; the board is then in no sound state unless the
// reason is another image or configuration.
bool RestoreSnapshot(const std::vector<uint8_t> &bytes, Board &board, BoardBenchSession &session, std::string *error);

}  // namespace board
