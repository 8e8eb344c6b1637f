// The guessing game: start, guesses, wins, new games, the stored record.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "application.h"
#include "graphics.h"
#include "keyboard_state.h"
#include "lcd_picture.h"

namespace {

constexpr int kCompare = 31, kBackspace = 35, kClear = 71;
// A key code is ten times its row plus its column. The table is indexed by the digit's value, so 7
// gives code 42 (row 4, column 2) and 0 gives 72.
const int kDigitKey[10] = {72, 62, 63, 64, 52, 53, 54, 42, 43, 44};

// What the display shows for a text and a number, drawn on a blank LCD.
LcdImage screenOf(const char *text, const char *numberText) {
  // Drawing goes to the one shared LCD memory, so the picture there is saved first and put back at
  // the end. That lets the tests write SameLcd(screenOf(...), CurrentLcd()): C++ does not fix
  // which argument is evaluated first, and either order must see the same display.
  const LcdImage saved = CurrentLcd();
  SetLcd(LcdImage{});
  DispChars(text, 0, false);
  DispNumber(numberText);
  const LcdImage screen = CurrentLcd();
  SetLcd(saved);
  return screen;
}

// Each test starts from a zeroed record, a blank LCD and one call of init(). The record and the
// LCD are globals, so without this reset a test would depend on the ones run before it.
class Game : public ::testing::Test {
 protected:
  void SetUp() override {
    // Zeroing covers the battery fields too, which init() leaves alone and would otherwise carry
    // over from an earlier test.
    std::memset(&TheApplication, 0, sizeof TheApplication);
    SetLcd(LcdImage{});
    init();
  }
  // Presses one key per character, so "7642" sends 42, 54, 52 and 63. The string may hold decimal
  // digits only, because each character is turned straight into a table index. Nothing is cleared
  // first: during an entry the digits are appended to what is already there.
  void type(const std::string &digits) {
    for (char d : digits) EXPECT_FALSE(KeyPress(kDigitKey[d - '0']));
  }
  static TMyApplication snapshot() { return TheApplication; }
};

// Compares the raw bytes of the whole record, so a change in any field counts, including fields
// the test does not name.
bool sameRecord(const TMyApplication &a, const TMyApplication &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// SetUp has already called init(), so the test just reads the result. Other tests build on the
// first target being 7642.
TEST_F(Game, InitStartsAtTheFixedFirstTarget) {
  EXPECT_EQ(TheApplication.Marker, 0x12bc67d9fe3954afULL);
  EXPECT_EQ(TheApplication.TargetNumber, 7642U);
  EXPECT_EQ(TheApplication.userentry, 0U);
  EXPECT_EQ(TheApplication.tryCounter, 0);
  EXPECT_EQ(TheApplication.state, StateEntry);
  EXPECT_EQ(TheApplication.contrast, 9);
  EXPECT_TRUE(SameLcd(screenOf("Number?", "0"), CurrentLcd()));
}

// The fields are set after the init() in SetUp, so it is the second call that has to leave them as
// they are.
TEST_F(Game, InitKeepsTheBatteryFields) {
  TheApplication.LowPowerCount = 57;
  TheApplication.LowPower = true;
  init();
  EXPECT_EQ(TheApplication.LowPowerCount, 57);
  EXPECT_TRUE(TheApplication.LowPower);
}

// One continuous game: each row gives the key and the complete state expected after it, and starts
// from the state the row before left. A row can't be moved or removed without working out the
// later ones again.
TEST_F(Game, PlaysThroughWrongGuessesToAWinAndOn) {
  struct Step {
    int key;
    std::uint32_t target, entry;
    int tries;
    TState state;
    // The two display lines. The number line shows the entry during play but the count of tries
    // after a win, so guessing 7642 on the third try shows "3".
    const char *text, *shown;
  };
  const Step steps[] = {
      {kDigitKey[5], 7642, 5, 0, StateEntry, "Number?", "5"},
      {kCompare, 7642, 5, 1, StateComparison, "Too Small", "5"},
      {kBackspace, 7642, 5, 1, StateComparison, "Too Small", "5"},  // only while typing
      {kDigitKey[9], 7642, 9, 1, StateEntry, "Number?", "9"},       // a new entry, same game
      {kDigitKey[9], 7642, 99, 1, StateEntry, "Number?", "99"},
      {kDigitKey[9], 7642, 999, 1, StateEntry, "Number?", "999"},
      {kDigitKey[9], 7642, 9999, 1, StateEntry, "Number?", "9999"},
      {kCompare, 7642, 9999, 2, StateComparison, "Too Big", "9999"},
      {kDigitKey[7], 7642, 7, 2, StateEntry, "Number?", "7"},
      {kDigitKey[6], 7642, 76, 2, StateEntry, "Number?", "76"},
      {kDigitKey[4], 7642, 764, 2, StateEntry, "Number?", "764"},
      {kBackspace, 7642, 76, 2, StateEntry, "Number?", "76"},
      {kDigitKey[4], 7642, 764, 2, StateEntry, "Number?", "764"},
      {kDigitKey[2], 7642, 7642, 2, StateEntry, "Number?", "7642"},
      {kCompare, 7642, 7642, 3, StateWon, "WON!", "3"},
      {kBackspace, 7642, 7642, 3, StateWon, "WON!", "3"},
      {kCompare, 7642, 7642, 4, StateWon, "WON!", "4"},  // the count keeps growing
      {kDigitKey[1], 9984, 1, 0, StateEntry, "Number?", "1"},  // a digit starts a new game
      {kClear, 9984, 0, 0, StateEntry, "Number?", "0"},        // clears the entry only
      {kCompare, 9984, 0, 1, StateComparison, "Too Small", "0"},  // nothing typed compares 0
      {kClear, 4518, 0, 0, StateEntry, "Number?", "0"},           // after a guess: new game
      {kBackspace, 4518, 0, 0, StateEntry, "Number?", "0"},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(::testing::Message() << "key " << s.key << " -> " << s.text << " " << s.shown);
    EXPECT_FALSE(KeyPress(s.key));
    EXPECT_EQ(TheApplication.TargetNumber, s.target);
    EXPECT_EQ(TheApplication.userentry, s.entry);
    EXPECT_EQ(TheApplication.tryCounter, s.tries);
    EXPECT_EQ(TheApplication.state, s.state);
    EXPECT_TRUE(SameLcd(screenOf(s.text, s.shown), CurrentLcd()));
  }
}

TEST_F(Game, WinningAtOnceShowsOneTry) {
  type("7642");
  KeyPress(kCompare);
  EXPECT_EQ(TheApplication.state, StateWon);
  EXPECT_TRUE(SameLcd(screenOf("WON!", "1"), CurrentLcd()));
}

// The next target is worked out from the current TargetNumber, so the starting value 7642 fixes
// the whole sequence. The pairs below set the target by hand to the two ends of its range, 0 and
// 9999.
TEST_F(Game, NewGamesFollowTheGeneratorSequence) {
  const std::uint32_t expected[] = {9984, 4518, 3356, 1170, 5880, 8606};
  for (std::uint32_t target : expected) {
    newNumber(&TheApplication);
    EXPECT_EQ(TheApplication.TargetNumber, target);
  }
  const struct {
    std::uint32_t from, to;
  } single[] = {{0, 2902}, {9999, 7221}};
  for (const auto &c : single) {
    TheApplication.TargetNumber = c.from;
    // Leftovers of a won game, all different from the fresh values, so that the checks show
    // newNumber() resetting each of them.
    TheApplication.userentry = 5;
    TheApplication.tryCounter = 3;
    TheApplication.state = StateWon;
    newNumber(&TheApplication);
    EXPECT_EQ(TheApplication.TargetNumber, c.to);
    EXPECT_EQ(TheApplication.userentry, 0U);
    EXPECT_EQ(TheApplication.tryCounter, 0);
    EXPECT_EQ(TheApplication.state, StateEntry);
  }
}

// Counts draws until a target comes up again. The first repeat is draw 165, a value first seen at
// draw 69: draws 0 to 68 never return, and the following 96 values repeat for good, since each
// target depends on the one before.
TEST_F(Game, TargetsRunSixtyNineOnceThenCycleNinetySix) {
  std::map<std::uint32_t, int> firstSeen;
  for (int i = 0;; ++i) {
    // emplace() leaves an existing entry untouched, so on a repeat it->second is still the index
    // of the first sighting.
    const auto [it, fresh] = firstSeen.emplace(TheApplication.TargetNumber, i);
    if (!fresh) {
      EXPECT_EQ(it->second, 69);
      EXPECT_EQ(i - it->second, 96);
      break;
    }
    // This bound also makes the loop finish: with fewer than 10000 possible targets, a repeat must
    // come within 10000 draws.
    ASSERT_LT(TheApplication.TargetNumber, 10000U);
    newNumber(&TheApplication);
  }
}

// The entry is an unsigned 32-bit number, and a digit that would push it past 4294967295 is
// ignored rather than wrapped. The limit is the value, not just the length: after 429496729 a 6 is
// refused, but a 5 still fits.
TEST_F(Game, TheLongestEntryIsTenDigits) {
  type("4294967295");
  EXPECT_EQ(TheApplication.userentry, 4294967295U);
  type("0");
  EXPECT_EQ(TheApplication.userentry, 4294967295U);
  EXPECT_TRUE(SameLcd(screenOf("Number?", "4294967295"), CurrentLcd()));

  KeyPress(kClear);
  type("429496729");
  type("6");  // 4294967296 does not fit
  EXPECT_EQ(TheApplication.userentry, 429496729U);
  type("5");
  EXPECT_EQ(TheApplication.userentry, 4294967295U);
}

// Dropping a digit is a division by ten without the remainder: 123 becomes 12, 7 becomes 0, and an
// empty entry stays 0.
TEST_F(Game, BackspaceDropsTheLastDigit) {
  const struct {
    const char *typed;
    std::uint32_t after;
  } cases[] = {{"7", 0}, {"", 0}, {"123", 12}, {"4294967295", 429496729}};
  for (const auto &c : cases) {
    // The entry survives from one case to the next, so it has to be cleared before typing.
    KeyPress(kClear);
    type(c.typed);
    KeyPress(kBackspace);
    EXPECT_EQ(TheApplication.userentry, c.after) << c.typed;
  }
}

TEST_F(Game, KeysWithoutAMeaningOnlyRedraw) {
  // Leaves a finished comparison on display, 12 against 7642, so a key that wrongly began a new
  // entry or game would change both the record and the picture.
  type("12");
  KeyPress(kCompare);
  for (int key : {11, 41, 73, 81, 82, 83, 84, 85, 0, 91, 255, -5, 1000, 36}) {
    const TMyApplication before = snapshot();
    // With the LCD blanked, the expected picture can only appear if KeyPress() redraws it.
    SetLcd(LcdImage{});
    EXPECT_FALSE(KeyPress(key));
    EXPECT_TRUE(sameRecord(before, TheApplication)) << "key " << key;
    EXPECT_TRUE(SameLcd(screenOf("Too Small", "12"), CurrentLcd())) << "key " << key;
  }
  EXPECT_FALSE(IsShift());
}

TEST_F(Game, AStoredUnknownStateDrawsNothingUntilAKeyMendsIt) {
  // StateWon is stored as 2, so 3 is the first value past it. 0x100 has a zero low byte, so code
  // looking at that byte alone would take it for state 0.
  for (std::uint32_t unknown : {3U, 0x100U, 0xffffffffU}) {
    SCOPED_TRACE(unknown);
    init();
    TheApplication.state = static_cast<TState>(unknown);
    TheApplication.TargetNumber = 1234;
    TheApplication.userentry = 55;
    LcdImage marked;
    // A pattern that is neither blank nor full, so both clearing and drawing would show up as a
    // difference.
    marked.fill(0x0f0f0f0f0fULL);
    SetLcd(marked);
    updatescreen(&TheApplication);
    EXPECT_TRUE(SameLcd(marked, CurrentLcd()));

    KeyPress(kBackspace);  // nothing, and still nothing drawn
    EXPECT_EQ(TheApplication.userentry, 55U);
    EXPECT_TRUE(SameLcd(marked, CurrentLcd()));

    KeyPress(kCompare);  // a valid state again
    EXPECT_EQ(TheApplication.state, StateComparison);
    EXPECT_TRUE(SameLcd(screenOf("Too Small", "55"), CurrentLcd()));
  }
  const struct {
    int key;
    std::uint32_t entry;
  } newGameKeys[] = {{kDigitKey[8], 8}, {kClear, 0}};
  // In an unknown state a digit or the clear key starts a new game, as after a win. Target 0 leads
  // to 2902, and the old entry 55 is dropped: key 8 gives 8, not 558.
  for (const auto &c : newGameKeys) {
    TheApplication.state = static_cast<TState>(7);
    TheApplication.TargetNumber = 0;
    KeyPress(c.key);
    EXPECT_EQ(TheApplication.TargetNumber, 2902U) << "key " << c.key;
    EXPECT_EQ(TheApplication.state, StateEntry);
    EXPECT_EQ(TheApplication.userentry, c.entry);
  }
}

TEST(GameRecord, IsStoredLittleEndianWithAFourByteState) {
  TMyApplication record{};
  // The bytes within each multi-byte number differ where possible, so a swapped byte order or
  // field shows in the comparison. A count of -2 is stored in two's complement as fe ff ff ff.
  record.Marker = kApplicationMarker;
  record.TargetNumber = 0x01020304;
  record.userentry = 0xa0b0c0d0;
  record.tryCounter = -2;
  record.state = StateWon;
  record.LowPowerCount = 0x11223344;
  record.LowPower = true;
  record.contrast = 9;
  // The table also fixes the offsets: LowPower takes byte 28 and contrast starts at byte 32.
  // Reordering or resizing a field changes the stored form and fails here.
  const std::uint8_t expected[40] = {
      0xaf, 0x54, 0x39, 0xfe, 0xd9, 0x67, 0xbc, 0x12,  // Marker
      0x04, 0x03, 0x02, 0x01, 0xd0, 0xc0, 0xb0, 0xa0,  // TargetNumber, userentry
      0xfe, 0xff, 0xff, 0xff, 0x02, 0x00, 0x00, 0x00,  // tryCounter, state
      0x44, 0x33, 0x22, 0x11, 0x01, 0x00, 0x00, 0x00,  // LowPowerCount, LowPower
      0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // contrast
  };
  EXPECT_EQ(std::memcmp(&record, expected, sizeof expected), 0);
}

}  // namespace
