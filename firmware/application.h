// The number-guessing game: its whole state is one 40-byte record, it reacts
// to one key code at a time and redraws both display lines after every key.
#pragma once

#include <cstddef>
#include <cstdint>

// On the board the game state is the single byte at offset 20; the simulator
// holds it as a 32-bit little-endian value over offsets 20-23 and compares all
// 32 bits, so a stored record reads the same on both.
#if TALLIX_BOARD
using TStateStorage = std::uint8_t;
#else
using TStateStorage = std::uint32_t;
#endif

enum TState : TStateStorage {
  StateEntry = 0,       // the user is typing a number
  StateComparison = 1,  // the typed number was compared and was not the target
  StateWon = 2,         // the typed number was compared and equalled the target
};

constexpr std::uint64_t kApplicationMarker = 0x12bc67d9fe3954afULL;

// A stored format: the board keeps it in backup RAM at 0x00300000 and the
// simulator writes these 40 bytes as they are to its state file.
struct alignas(8) TMyApplication {
  std::uint64_t Marker;
  std::uint32_t TargetNumber;  // 0-9999; also the random generator's state
  std::uint32_t userentry;
  std::int32_t tryCounter;
  TState state;
#if TALLIX_BOARD
  std::uint8_t reserved21[3];
#endif
  std::int32_t LowPowerCount;  // the firmware's battery policy; the game leaves it alone
  bool LowPower;
  std::uint8_t reserved29[3];
  std::int32_t contrast;
  std::uint8_t reserved36[4];
};

static_assert(sizeof(TMyApplication) == 40);
static_assert(alignof(TMyApplication) == 8);
static_assert(offsetof(TMyApplication, Marker) == 0);
static_assert(offsetof(TMyApplication, TargetNumber) == 8);
static_assert(offsetof(TMyApplication, userentry) == 12);
static_assert(offsetof(TMyApplication, tryCounter) == 16);
static_assert(offsetof(TMyApplication, state) == 20);
static_assert(offsetof(TMyApplication, LowPowerCount) == 24);
static_assert(offsetof(TMyApplication, LowPower) == 28);
static_assert(offsetof(TMyApplication, contrast) == 32);
static_assert(sizeof(bool) == 1);
#if TALLIX_BOARD
static_assert(sizeof(TState) == 1);
#else
static_assert(sizeof(TState) == 4);
#endif

// The one instance. The simulator defines it as a global record; on the board
// the link places it at the start of backup RAM.
extern TMyApplication TheApplication;

// Starts a fresh game on the one instance and draws it.
void init();
// Applies one key code to the one instance and redraws; always false (the
// board would switch off on true).
bool KeyPress(int key);
void updatescreen(TMyApplication *MyApplication);
// Picks the next target and resets entry, tries and state.
void newNumber(TMyApplication *MyApplication);
// Appends one digit (0-9) to the entry, dropping it if it would overflow.
void number(TMyApplication *MyApplication, int n);
bool IsShift();
