/*
 * Saves a run's starting state and its timed inputs to a file and reads them back, with a text
 * form of each input for messages. Both directions share one little-endian layout: magic, format,
 * image hash, length and bytes of the start state, input count, fixed-size inputs, then a CRC over
 * everything before it. The writer and the reader must change together, along with kRecordFormat,
 * because no field carries a tag.
 */
#include "input_record.h"

#include <cstdio>
#include <cstring>

#include "read_file.h"
#include "replace_file.h"
#include "snapshot_file.h"

namespace board {

namespace {

constexpr char kMagic[8] = {'T', 'X', 'R', 'E', 'C', 'O', 'R', 'D'};
// Kind, tick, value and state CRC, 17 bytes in the order WriteInputRecord puts them.
constexpr size_t kInputSize = 1 + 8 + 4 + 4;

// Lowest byte first, whatever the host's byte order: 0x1234 in 2 bytes is stored as 34 12.
void put(std::vector<uint8_t> &out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A cursor over the file's bytes. get() and skip() advance without checking, so has() must cover
// them beforehand.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t> &bytes) : m_bytes(bytes) {}
  bool has(size_t n) const { return m_at + n <= m_bytes.size(); }
  uint64_t get(int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t{m_bytes[m_at++]} << (8 * i);
    return value;
  }
  size_t at() const { return m_at; }
  void skip(size_t n) { m_at += n; }

 private:
  const std::vector<uint8_t> &m_bytes;
  size_t m_at = 0;
};

}  // namespace

std::string DescribeInput(const RecordedInput &input) {
  char text[96];
  // Ticks run at 32768 a second, so tick 49152 prints as 1.500000 s.
  const double seconds = static_cast<double>(input.tick) / 32768.0;
  switch (input.kind) {
    case RecordedInput::PipeByte: std::snprintf(text, sizeof text, "byte 0x%02X at %.6f s", input.value, seconds); break;
    case RecordedInput::RunTo: std::snprintf(text, sizeof text, "running on to %.6f s", seconds); break;
    case RecordedInput::Supply: std::snprintf(text, sizeof text, "supply %u mV at %.6f s", input.value, seconds); break;
    case RecordedInput::ClientLeft: std::snprintf(text, sizeof text, "a client leaving at %.6f s", seconds); break;
    case RecordedInput::PowerUp: std::snprintf(text, sizeof text, "a power-up at %.6f s", seconds); break;
    case RecordedInput::BoardRun: std::snprintf(text, sizeof text, "%u ticks run from %.6f s", input.value, seconds); break;
    case RecordedInput::Settle: std::snprintf(text, sizeof text, "settling from %.6f s", seconds); break;
    case RecordedInput::KeyContact:
      // The low byte is the key and bit 8 its contact: 0x105 reads "key 5 closed", 0x005 "key 5
      // opened".
      std::snprintf(text, sizeof text, "key %u %s at %.6f s", input.value & 0xFFU,
                    (input.value & 0x100U) != 0 ? "closed" : "opened", seconds);
      break;
    default: std::snprintf(text, sizeof text, "input of kind %u", static_cast<unsigned>(input.kind)); break;
  }
  return text;
}

bool WriteInputRecord(const std::string &path, const InputRecord &record, std::string *error) {
  std::vector<uint8_t> bytes(kMagic, kMagic + sizeof kMagic);
  put(bytes, kRecordFormat, 4);
  put(bytes, record.imageHash, 8);
  put(bytes, record.start.size(), 4);
  bytes.insert(bytes.end(), record.start.begin(), record.start.end());
  put(bytes, record.inputs.size(), 4);
  for (const RecordedInput &input : record.inputs) {
    put(bytes, input.kind, 1);
    put(bytes, input.tick, 8);
    put(bytes, input.value, 4);
    put(bytes, input.stateCrc, 4);
  }
  // The arguments are evaluated before put() appends, so the checksum covers the magic and all
  // fields but not itself. A record with no start state and no inputs comes to 32 bytes.
  put(bytes, Crc32(bytes.data(), bytes.size()), 4);
  if (ReplaceFileContents(path, bytes.data(), bytes.size())) return true;
  *error = "cannot write the record " + path;
  return false;
}

// Format and image hash are compared before the checksum, so a record from another build or
// firmware gets its own message instead of "damaged". *record is assigned only after the last
// check passes.
bool ReadInputRecord(const std::string &path, uint64_t imageHash, InputRecord *record, std::string *error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) {
    *error = "cannot read the record " + path;
    return false;
  }
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    *error = path + ": not a board record";
    return false;
  }
  Reader in(bytes);
  in.skip(sizeof kMagic);
  auto truncated = [&] {
    *error = path + ": truncated (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  };
  if (!in.has(4 + 8 + 4)) return truncated();
  const auto format = static_cast<uint32_t>(in.get(4));
  if (format != kRecordFormat) {
    *error = path + ": record format " + std::to_string(format) + ", this build reads format " +
             std::to_string(kRecordFormat);
    return false;
  }
  InputRecord read;
  read.imageHash = in.get(8);
  if (read.imageHash != imageHash) {
    *error = path + ": recorded with another firmware image";
    return false;
  }
  const size_t startSize = in.get(4);
  // The extra 4 bytes are the input count that follows the start state.
  if (!in.has(startSize + 4)) return truncated();
  read.start.assign(bytes.begin() + static_cast<long>(in.at()), bytes.begin() + static_cast<long>(in.at() + startSize));
  in.skip(startSize);
  const size_t count = in.get(4);
  // The division bounds count first, which keeps the product small; the extra 4 bytes are the
  // closing checksum.
  if (count > bytes.size() / kInputSize || !in.has(count * kInputSize + 4)) return truncated();
  for (size_t i = 0; i < count; ++i) {
    RecordedInput input{};
    // The kind is taken over unchecked; DescribeInput has a default case for values it does not
    // know.
    input.kind = static_cast<RecordedInput::Kind>(in.get(1));
    input.tick = in.get(8);
    input.value = static_cast<uint32_t>(in.get(4));
    input.stateCrc = static_cast<uint32_t>(in.get(4));
    read.inputs.push_back(input);
  }
  // Taken before the stored checksum is read, so it marks the end of the bytes the writer summed.
  const size_t covered = in.at();
  const auto crc = static_cast<uint32_t>(in.get(4));
  if (in.at() != bytes.size()) {
    *error = path + ": damaged (" + std::to_string(bytes.size() - in.at()) + " bytes after the record)";
    return false;
  }
  if (crc != Crc32(bytes.data(), covered)) {
    *error = path + ": damaged (its checksum does not match its contents)";
    return false;
  }
  *record = std::move(read);
  return true;
}

}  // namespace board
