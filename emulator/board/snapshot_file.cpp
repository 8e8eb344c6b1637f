/*
 * Saves a board and its test-bench session as bytes and puts them back, in memory or through a
 * file. The payload is the board's state followed by the session's, and has to be read in that
 * order. A file adds a header with magic, format, image hash, payload size and CRC-32; reading
 * hands out the payload only after all of them have been checked.
 */
#include "snapshot_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bench_server.h"
#include "board.h"
#include "read_file.h"
#include "replace_file.h"

namespace board {

namespace {

constexpr char kMagic[8] = {'T', 'X', 'S', 'N', 'A', 'P', 'S', 'H'};
// Magic at 0, format at 8, image hash at 12, payload size at 20 and checksum at 28 make 32 bytes.
// ReadSnapshotFile has these offsets as plain numbers, so both must change together.
constexpr size_t kHeaderSize = 8 + 4 + 8 + 8 + 4;

// Writes the lowest byte first whatever the host's order: 0x0102 in 4 bytes becomes 02 01 00 00.
void put(std::vector<uint8_t> &out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t get(const std::vector<uint8_t> &in, size_t at, int bytes) {
  uint64_t value = 0;
  // The byte is widened to 64 bits before the shift, since an int could not be shifted by up to
  // 56. The caller makes sure that the bytes are there.
  for (int i = 0; i < bytes; ++i) value |= uint64_t{in[at + static_cast<size_t>(i)]} << (8 * i);
  return value;
}

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

uint32_t Crc32(const uint8_t *bytes, size_t n) {
  // Built once, on the first call. An entry holds the effect of eight single-bit steps, so the
  // loop below can take a whole byte at a time.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> TakeSnapshot(const Board &board, const BoardBenchSession &session) {
  std::vector<uint8_t> bytes;
  chip::StateWriter out(bytes);
  board.saveState(out);
  out.object(session);
  return bytes;
}

bool RestoreSnapshot(const std::vector<uint8_t> &bytes, Board &board, BoardBenchSession &session, std::string *error) {
  chip::StateReader in(bytes.data(), bytes.size());
  if (!board.restoreState(in, error)) return false;
  in.object(session);
  // Bytes left over are as much a failure as too few. The board has already taken its state by
  // now, so false does not mean that it is unchanged.
  if (!in.ok() || in.left() != 0) {
    *error = "the test-bench session's state does not read back";
    return false;
  }
  return true;
}

bool WriteSnapshotFile(const std::string &path, uint64_t imageHash, const std::vector<uint8_t> &payload,
                       std::string *error) {
  std::vector<uint8_t> bytes(kMagic, kMagic + sizeof kMagic);
  put(bytes, kSnapshotFormat, 4);
  put(bytes, imageHash, 8);
  put(bytes, payload.size(), 8);
  put(bytes, Crc32(payload.data(), payload.size()), 4);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  // Cleared so that an error from some earlier call is not given as the reason here.
  errno = 0;
  if (ReplaceFileContents(path, bytes.data(), bytes.size())) return true;
  *error = "cannot write the snapshot " + path + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
  return false;
}

bool ReadSnapshotFile(const std::string &path, uint64_t imageHash, std::vector<uint8_t> *payload, std::string *error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) {
    *error = "cannot read the snapshot " + path;
    return false;
  }
  // The size is tested first, so that memcmp does not read past the end of a very short file.
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    *error = path + ": not a board snapshot";
    return false;
  }
  if (bytes.size() < kHeaderSize) {
    *error = path + ": truncated (" + std::to_string(bytes.size()) + " bytes, shorter than the header)";
    return false;
  }
  const auto format = static_cast<uint32_t>(get(bytes, 8, 4));
  if (format != kSnapshotFormat) {
    *error = path + ": snapshot format " + std::to_string(format) + ", this build reads format " +
             std::to_string(kSnapshotFormat);
    return false;
  }
  const uint64_t hash = get(bytes, 12, 8);
  if (hash != imageHash) {
    *error = path + ": taken with another firmware image (image hash " + hex(hash) + ", this image " + hex(imageHash) + ")";
    return false;
  }
  const uint64_t size = get(bytes, 20, 8);
  // Cannot wrap below zero, as the header's length was checked above.
  const uint64_t have = bytes.size() - kHeaderSize;
  if (have < size) {
    *error = path + ": truncated (" + std::to_string(have) + " of " + std::to_string(size) + " bytes of state)";
    return false;
  }
  if (have > size) {
    *error = path + ": damaged (" + std::to_string(have - size) + " bytes after the state)";
    return false;
  }
  // Both size tests have passed, so exactly size bytes follow the header.
  if (Crc32(bytes.data() + kHeaderSize, size) != static_cast<uint32_t>(get(bytes, 28, 4))) {
    *error = path + ": damaged (its checksum does not match its contents)";
    return false;
  }
  payload->assign(bytes.begin() + kHeaderSize, bytes.end());
  return true;
}

}  // namespace board
