// Every input a board got, with the virtual time it came at, so that the
// same run can be made again exactly (tallix-board --record / --replay).
//
// The board is deterministic: the same start and the same inputs at the
// same virtual times give the same state, byte for byte. A record holds
// the start (a whole snapshot) and the inputs; after each input, the
// CRC-32 of the state it left, so a replay that goes another way (another
// build of the model, a damaged file) says at which input.
//
//   "TXRECORD"  magic
//   u32         format (kRecordFormat)
//   u64         the image's hash
//   u32         size of the start snapshot, then the snapshot
//   u32         number of inputs, then each: u8 kind, u64 tick, u32 value, u32 CRC after
//   u32         CRC-32 of everything before it
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace board {

inline constexpr uint32_t kRecordFormat = 1;

struct RecordedInput {
  enum Kind : uint8_t {
    PipeByte = 1,  // value: the byte the test-bench session handled
    RunTo = 2,     // value unused: virtual time ran on to tick (the wall clock's pace, --realtime)
    Supply = 3,    // value: the battery in millivolts
    ClientLeft = 4,  // a client went within a wait request: the request is dropped
    // The window's board (Tallix_c --board) is recorded call by call, as
    // its own keys, time slices and test-bench session made them:
    PowerUp = 5,        // value unused
    BoardRun = 6,       // value: the ticks of one runFor
    Settle = 7,         // value: the limit of one runUntilQuiet
    KeyContact = 8,     // value: the key's code, plus 0x100 when its contact closed
  };
  Kind kind;
  uint64_t tick;       // the board's time when it came (RunTo: the time it ran to)
  uint32_t value;
  uint32_t stateCrc;   // of the snapshot after it
};

struct InputRecord {
  uint64_t imageHash = 0;
  std::vector<uint8_t> start;  // TakeSnapshot at the start
  std::vector<RecordedInput> inputs;
};

bool WriteInputRecord(const std::string &path, const InputRecord &record, std::string *error);
// False with the reason (another image, cut short, damaged).
bool ReadInputRecord(const std::string &path, uint64_t imageHash, InputRecord *record, std::string *error);
std::string DescribeInput(const RecordedInput &input);

}  // namespace board
