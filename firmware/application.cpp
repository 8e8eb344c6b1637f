/*
 * Runs a number-guessing game as a small state machine over one record. A key is decoded to a
 * digit or a command, may change the entry, try count or state, and is followed by a redraw worked
 * out from the record. The target doubles as the generator's state, so a new game continues from
 * the last target.
 */
#include "application.h"

#include "graphics.h"
#include "key_codes.h"

namespace {

constexpr std::uint32_t kSeed = 0x41254774;
constexpr std::uint32_t kMultiplier = 0x74854741;
constexpr std::uint32_t kIncrement = 0x14574236;
constexpr std::uint32_t kTargetRange = 10000;
constexpr std::int32_t kDefaultContrast = 9;
constexpr std::uint64_t kLargestEntry = 0xffffffffULL;

// Unsigned decimal without sign or leading zeros, as "%u" gives it; written
// out here so the board image needs no formatted-output library.
void formatUnsigned(char *buffer, std::uint32_t value) {
  // Ten digits hold the largest value, 4294967295. They come out lowest first and are copied back
  // in reverse; the do loop makes 0 give one digit.
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *buffer++ = digits[--count];
  *buffer = '\0';
}

void showNumber(std::uint32_t value) {
  char text[15];
  formatUnsigned(text, value);
  DispNumber(text);
}

int digitOfKey(int key) {
  switch (key) {
    case 42: return 7;
    case 43: return 8;
    case 44: return 9;
    case 52: return 4;
    case 53: return 5;
    case 54: return 6;
    case 62: return 1;
    case 63: return 2;
    case 64: return 3;
    case 72: return 0;
    default: return -1;
  }
}

}  // namespace

void newNumber(TMyApplication *MyApplication) {
  MyApplication->userentry = 0;
  MyApplication->tryCounter = 0;
  MyApplication->state = StateEntry;
  // The arithmetic wraps at 32 bits before the remainder is taken; a target of 0 is followed by
  // 2902.
  MyApplication->TargetNumber =
      (MyApplication->TargetNumber * kMultiplier + kIncrement) % kTargetRange;
}

void init() {
  // Must precede newNumber, which derives the first target from it; the sequence of targets is
  // therefore the same after each init.
  TheApplication.TargetNumber = kSeed;
  TheApplication.Marker = kApplicationMarker;
  TheApplication.contrast = kDefaultContrast;
  newNumber(&TheApplication);
  updatescreen(&TheApplication);
}

void number(TMyApplication *MyApplication, int n) {
  // A digit after a wrong guess starts a new entry but keeps the try count; after a win it opens a
  // new game.
  if (MyApplication->state == StateComparison) {
    MyApplication->userentry = 0;
    MyApplication->state = StateEntry;
  } else if (MyApplication->state != StateEntry) {
    newNumber(MyApplication);
  }
  // Widened to 64 bits so overflow shows: 429496729 accepts a 5, giving 4294967295, but a 6 is
  // dropped and the entry stays.
  const std::uint64_t entry = std::uint64_t{MyApplication->userentry} * 10 +
                              static_cast<std::uint64_t>(static_cast<std::int64_t>(n));
  if (entry <= kLargestEntry) MyApplication->userentry = static_cast<std::uint32_t>(entry);
}

bool KeyPress(int key) {
  TMyApplication *app = &TheApplication;
  const int digit = digitOfKey(key);
  if (digit >= 0) {
    number(app, digit);
  } else if (key == kCompareKey) {
    // Unsigned wrap-around: a stored record may hold any count.
    app->tryCounter = static_cast<std::int32_t>(static_cast<std::uint32_t>(app->tryCounter) + 1U);
    app->state = app->userentry == app->TargetNumber ? StateWon : StateComparison;
  } else if (key == kBackspaceKey) {
    if (app->state == StateEntry) app->userentry /= 10;
  } else if (key == kClearKey) {
    if (app->state == StateEntry) {
      app->userentry = 0;
    } else {
      // After a wrong guess, too, this abandons the target and resets the tries.
      newNumber(app);
    }
  }
  updatescreen(app);
  return false;
}

void updatescreen(TMyApplication *MyApplication) {
  switch (MyApplication->state) {
    case StateEntry:
      DispChars("Number?", 0, false);
      showNumber(MyApplication->userentry);
      break;
    case StateComparison:
      DispChars(MyApplication->userentry < MyApplication->TargetNumber ? "Too Small" : "Too Big", 0,
                false);
      showNumber(MyApplication->userentry);
      break;
    case StateWon:
      DispChars("WON!", 0, false);
      showNumber(static_cast<std::uint32_t>(MyApplication->tryCounter));
      break;
    default:
      break;  // a stored record with an unknown state: leave the display as it is
  }
}

bool IsShift() { return false; }
