// The real image played through the test-bench protocol, as a test system
// would: the display read back as text through the bench tool's decoder.
#include <gtest/gtest.h>

#include "board_fixture.h"

#include <cstdio>
#include <iostream>

namespace {

using board_test::BoardDriver;
using board_test::RealImage;

TEST(BoardGame, BootsToNumberZero) {
  const board::FirmwareImage *image = RealImage();
  ASSERT_NE(image, nullptr);
  BoardDriver driver(*image);
  const LcdRows rows = driver.lcd();
  EXPECT_EQ(DecodeTextLine(rows), "Number?") << board_test::Describe(rows);
  EXPECT_EQ(DecodeNumberLine(rows), "0") << board_test::Describe(rows);
  EXPECT_FALSE(driver.board().faulted()) << driver.board().faultReport();
  EXPECT_EQ(driver.board().mode(), board::BoardMode::Backup) << "asleep with the display on";
}

// Digits of n as key codes (0 is 72, 1-3 are 62-64, 4-6 52-54, 7-9 42-44).
std::string keysOf(uint32_t n) {
  static const char kDigitKeys[10] = {72, 62, 63, 64, 52, 53, 54, 42, 43, 44};
  const std::string digits = std::to_string(n);
  std::string keys;
  for (char d : digits) keys += kDigitKeys[d - '0'];
  return keys;
}

// Bisection on the game's own answers: "Too Small", "Too Big", "WON!".
TEST(BoardGame, PlayedThroughThePipeToWon) {
  const board::FirmwareImage *image = RealImage();
  ASSERT_NE(image, nullptr);
  BoardDriver driver(*image);
  uint32_t low = 0, high = 9999;
  std::string answer;
  int tries = 0;
  while (tries < 15 && answer != "WON!") {
    const uint32_t n = (low + high) / 2;
    ASSERT_TRUE(driver.send(keysOf(n) + static_cast<char>(31))) << driver.board().faultReport();
    ++tries;
    const LcdRows rows = driver.lcd();
    answer = DecodeTextLine(rows);
    if (answer == "WON!") {
      EXPECT_EQ(DecodeNumberLine(rows), std::to_string(tries)) << "the number of tries\n" << board_test::Describe(rows);
      break;
    }
    ASSERT_EQ(DecodeNumberLine(rows), std::to_string(n)) << board_test::Describe(rows);
    ASSERT_TRUE(answer == "Too Small" || answer == "Too Big") << board_test::Describe(rows);
    (answer == "Too Small" ? low : high) = answer == "Too Small" ? n + 1 : n - 1;
  }
  EXPECT_EQ(answer, "WON!");
  EXPECT_LE(tries, 14) << "bisection of 0-9999";
}

// Contacts that chatter for up to 5 ms at the press and at the release, as
// real keys do, still count once each, whatever the chatter's seed; a tap
// still takes the down and up times, chatter included.
TEST(BoardProtocol, BouncingKeysCountOnceEach) {
  const board::FirmwareImage *image = RealImage();
  ASSERT_NE(image, nullptr);
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    const board::KeyTiming timing{80, 120, 5, seed};
    BoardDriver driver(*image, {}, timing);
    ASSERT_TRUE(driver.send(std::string{62, 63, 62, 63, 62}));
    EXPECT_EQ(driver.number(), "12121") << "seed " << seed;

    int pieces = 0;
    board::BoardBenchSession session(driver.board(), timing, [&](uint64_t t) {
      ++pieces;
      driver.board().runFor(t);
    }, std::cerr);
    const uint64_t before = driver.board().now();
    session.key(63);
    EXPECT_EQ(driver.board().now() - before, board::ticksFromMs(80) + board::ticksFromMs(120)) << "seed " << seed;
    EXPECT_GT(pieces, 2) << "no chatter with seed " << seed;
  }
}

// The display answer is what the glass shows: with the mode register set
// to 8 commons the last two stay dark, though the memory keeps them.
TEST(BoardProtocol, TheDisplayShowsOnlyTheCommonsTheControllerDrives) {
  chip::Chip chip;
  chip.write(0xFFFFFC10, 1u << 11, 4);                                  // PMC: the SLCDC clock
  chip.write(0xFFFFFD18, chip.read(0xFFFFFD18, 4) | 0xA5000030, 4);   // SUPC MR: LCD supply on
  chip.write(0xFFFB4004, 7u | (39u << 8), 4);                           // SLCDC MR: 8 commons, 40 segments
  chip.write(0xFFFB4000, 1, 4);                                         // enabled
  for (uint32_t c = 0; c < 10; ++c) {
    chip.write(0xFFFB4200 + 8 * c, 0x100u + c, 4);
    chip.write(0xFFFB4204 + 8 * c, c, 4);
  }
  LcdRows rows{};
  board::BoardLcdRows(chip, rows.data());
  for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(rows[c], (uint64_t{c} << 32) | (0x100u + c)) << "common " << c;
  EXPECT_EQ(rows[8], 0u);
  EXPECT_EQ(rows[9], 0u);
  EXPECT_EQ(chip.lcdDisplayMemory()[9], (uint64_t{9} << 32) | 0x109u) << "the memory keeps it";
}

TEST(BoardProtocol, TextQueryAnswersTwoEmptyLines) {
  const board::FirmwareImage *image = RealImage();
  ASSERT_NE(image, nullptr);
  BoardDriver driver(*image);
  board_test::CollectingSink sink;
  board::BoardBenchSession session(driver.board(), {}, [&](uint64_t t) { driver.board().runFor(t); }, std::cerr);
  ByteDispatcher(session).handle('T', sink);
  EXPECT_EQ(sink.bytes, std::string("\0\0", 2));
}

TEST(BoardProtocol, LcdAnswerIsA1AndTheDumpOfTheControllersMemory) {
  const board::FirmwareImage *image = RealImage();
  ASSERT_NE(image, nullptr);
  BoardDriver driver(*image);
  board_test::CollectingSink sink;
  board::BoardBenchSession session(driver.board(), {}, [&](uint64_t t) { driver.board().runFor(t); }, std::cerr);
  ByteDispatcher(session).handle('Q', sink);
  ASSERT_EQ(sink.bytes.size(), 162u);
  EXPECT_EQ(static_cast<uint8_t>(sink.bytes[0]), 0xA1);
  EXPECT_EQ(sink.bytes[161], '\0');
  // Word 2c is SEG0-31 of common c in the controller's memory at 0xFFFB4200.
  const uint64_t *memory = driver.board().chip().lcdDisplayMemory();
  for (size_t c = 0; c < 10; ++c) {
    char low[9], high[9];
    std::snprintf(low, sizeof low, "%08X", static_cast<unsigned>(memory[c] & 0xFFFFFFFF));
    std::snprintf(high, sizeof high, "%08X", static_cast<unsigned>(memory[c] >> 32));
    EXPECT_EQ(sink.bytes.substr(1 + 16 * c, 8), low) << "common " << c;
    EXPECT_EQ(sink.bytes.substr(9 + 16 * c, 8), high) << "common " << c;
  }
}

TEST(BoardProtocol, WaitRequestRunsThatMuchVirtualTimeAndAnswersNothing) {
  const board::FirmwareImage *image = RealImage();
  ASSERT_NE(image, nullptr);
  BoardDriver driver(*image);
  driver.lcd();
  const uint64_t before = driver.board().now();
  board_test::CollectingSink sink;
  board::BoardBenchSession session(driver.board(), {}, [&](uint64_t t) { driver.board().runFor(t); }, std::cerr);
  ByteDispatcher dispatcher(session);
  for (int byte : {0x57, 0x10, 0x27, 0x00, 0x00}) dispatcher.handle(static_cast<uint8_t>(byte), sink);  // 10000 ms
  EXPECT_TRUE(sink.bytes.empty());
  const uint64_t ran = driver.board().now() - before;
  EXPECT_GE(ran, 10u * 32768u);
  EXPECT_LE(ran, 10u * 32768u + 1u);
}

TEST(BoardProtocol, ByteThatIsNoKeyIsIgnoredWithANote) {
  const board::FirmwareImage *image = RealImage();
  ASSERT_NE(image, nullptr);
  BoardDriver driver(*image);
  const LcdRows before = driver.lcd();
  ASSERT_TRUE(driver.key(99));
  EXPECT_EQ(driver.lcd(), before);
  EXPECT_NE(driver.log().find("byte 99 is no key"), std::string::npos) << driver.log();
}

}  // namespace
