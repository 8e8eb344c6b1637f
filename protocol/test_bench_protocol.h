// The test-bench protocol as both ends speak it: the names of the pipes, the
// bytes a test system sends, the answers and key reports it gets back, the
// text form of the LCD memory and the letters that name the face keys.
//
// Input pipe (test system -> simulator or board): single bytes. kTextQuery
// and kLcdQuery are queries; kWaitRequest and the four bytes after it (a
// little-endian count of milliseconds) let that much time pass; every other
// byte is a key code for the game.
// Answers come back on the same pipe:
//   text answer: length of the top line (0-99), its characters, then the
//                same for the bottom line (two zero bytes when both are empty)
//   LCD answer:  kLcdAnswerLength (0xA1), then the dump: 160 upper-case hex
//                digits of the twenty 32-bit LCD words and a zero byte
// Output pipe (simulator -> test system): one key report per face key the
// user clicked: its letter (absent when the key has none), then the LCD
// answer and the text answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "key_codes.h"
#include "lcd_layout.h"

// ---- pipes -------------------------------------------------------------------

constexpr int kFirstTestBenchInput = 1;
constexpr int kTestBenchInputCount = 5;
constexpr char kTestBenchOutputName[] = "scgen";
// "Test-Bench" for pipe 1, "Test-Bench2" to "Test-Bench5" for the others;
// empty for a number outside 1 to kTestBenchInputCount.
std::string TestBenchInputName(int n);
// "1 to 5", for help texts and messages.
std::string TestBenchInputRange();
// The help of every program's --pipe-dir DIR.
extern const char kPipeDirectoryHelp[];

// ---- bytes on the input pipe -----------------------------------------------

constexpr std::uint8_t kTextQuery = 0x54;    // "T"
constexpr std::uint8_t kLcdQuery = 0x51;     // "Q"
constexpr std::uint8_t kWaitRequest = 0x57;  // "W", then 32 bits of milliseconds
constexpr int kWaitCountBytes = 4;
// "R": the board goes back to the state it started in. It is the ON-minus
// key code 82 to the simulator, and no key of the board.
constexpr std::uint8_t kRestartRequest = 0x52;
// True for the two query bytes.
constexpr bool IsQueryByte(int byte) { return byte == kTextQuery || byte == kLcdQuery; }
// The one rule for what may be sent as a key: a byte that is not a request
// of its own on the pipe.
constexpr bool IsSendableKey(int code) {
  return code >= 0 && code <= 255 && !IsQueryByte(code) && code != kWaitRequest;
}
// Why code cannot be sent as a key ("key code 87 cannot be sent: the byte
// starts the wait request on the pipe"); empty for a sendable one.
std::string WhyNotSendable(int code);
// The codes refused, for usage texts: "81 and 84 are the queries, 87 the
// wait request".
extern const char kUnsendableKeys[];

// ---- wait request --------------------------------------------------------------

// The bytes of a wait request for milliseconds.
std::string EncodeWaitRequest(std::uint32_t milliseconds);

// ---- answers -------------------------------------------------------------------

// The rows and the dump length are the display's own facts (lcd_layout.h):
// kLcdDumpDigits (160) and kLcdDumpSize (161, with the zero byte).
constexpr std::size_t kLcdRowCount = kLcdCommons;  // one 64-bit word per common line
constexpr std::uint8_t kLcdAnswerLength = 0xA1;  // kLcdDumpSize, sent first
constexpr std::size_t kLcdAnswerSize = 1 + kLcdDumpSize;
constexpr std::size_t kTextLineLimit = 99;   // longest text line sent

using LcdRows = LcdImage;

// The dump of rows: COM0 bits 0-31, COM0 bits 32-63, COM1 bits 0-31 and so on,
// each word as eight upper-case hex digits, then the zero byte.
void FormatLcdDump(const std::uint64_t rows[kLcdRowCount], char out[kLcdDumpSize]);
// The rows of kLcdDumpDigits upper-case hex digits (without the zero byte).
// False, with the reason in error, for anything else.
bool ParseLcdDump(const std::string &digits, LcdRows *rows, std::string *error);

// The answers as bytes. A line is sent up to its zero byte, at most
// kTextLineLimit characters.
std::string EncodeTextAnswer(const char *top, const char *bottom);
std::string EncodeLcdAnswer(const char dump[kLcdDumpSize]);
// A key report: the key's letter when it has one, the LCD answer, the text
// answer.
std::string EncodeKeyReport(int code, const char dump[kLcdDumpSize], const char *top, const char *bottom);

// ---- key codes -----------------------------------------------------------------

// The named codes (compare, backspace, clear, the ON combinations, the
// repaint request) are the game's: key_codes.h.

// The letter that names a face key on the output pipe, 0 for a code with none.
char KeyLetter(int code);
// The key code a letter names, 0 for a letter that names no key.
int KeyCodeOfLetter(char letter);
