/*
 * Translates between key codes and their face letters, explains why a code cannot go out as a
 * plain key byte, and builds the bytes of a wait request.
 */
#include <cstring>
#include <string>

#include "test_bench_protocol.h"

namespace {

// Letters of the face keys by row (codes 11-16, 21-26, 31-35, ... 71-75).
constexpr const char *kKeyLetters[7] = {"nipmfa", "cIdB%r", "N()Pb", "U789/", "D456*", "s123-", "O0.=+"};

}  // namespace

// Tens give the row and units the column, both counted from 1: 53 is the third character of row 5,
// '5'. A code off the table gives 0.
char KeyLetter(int code) {
  const int row = code / 10;
  const int column = code % 10;
  if (row < 1 || row > 7 || column < 1) return 0;
  const char *letters = kKeyLetters[row - 1];
  if (column > static_cast<int>(std::strlen(letters))) return 0;
  return letters[column - 1];
}

int KeyCodeOfLetter(char letter) {
  // strchr also finds the terminating zero, so without this check '\0' would come back as 17.
  if (letter == '\0') return 0;
  for (int row = 1; row <= 7; ++row) {
    const char *found = std::strchr(kKeyLetters[row - 1], letter);
    if (found != nullptr) return row * 10 + static_cast<int>(found - kKeyLetters[row - 1]) + 1;
  }
  return 0;
}

const char kUnsendableKeys[] = "81 and 84 are the queries Q and T, 87 starts the wait request W";

// An empty result means the code can be sent.
std::string WhyNotSendable(int code) {
  const std::string start = "key code " + std::to_string(code) + " cannot be sent: ";
  if (code < 0 || code > 255) return start + "a key code is one byte, 0 to 255";
  if (IsQueryByte(code)) return start + "the byte is a query on the pipe";
  if (code == kWaitRequest) return start + "the byte starts the wait request on the pipe";
  return {};
}

std::string EncodeWaitRequest(std::uint32_t milliseconds) {
  std::string bytes(1, static_cast<char>(kWaitRequest));
  // Low byte first: 1000 goes out as E8, then 03.
  for (int i = 0; i < kWaitCountBytes; ++i) bytes.push_back(static_cast<char>((milliseconds >> (8 * i)) & 0xFF));
  return bytes;
}
