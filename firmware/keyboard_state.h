// Keyboard state shared by every host: the keys-down bitmap and the key ring
// between the one producer of key codes and the one consumer that hands them
// to the application.
#pragma once

#include <cstdint>

// Key code = 10 * row + column. Rows 1-2 have six keys, rows 3-7 five.
// 81-85 are the ON key held with another key; they have no keys-down bit.
constexpr int kKeyRingSlots = 16;

struct TSystem {
  // KeysDown comes first: the board's main loop reads it as the first two
  // 32-bit words of the record.
  std::uint64_t KeysDown;
  std::uint8_t KeyBuffRead;   // written by the consumer only
  std::uint8_t KeyBuffWrite;  // written by the producer only
  std::uint8_t KeyBuff[kKeyRingSlots];
};

extern TSystem System;

// Mask with the key's keys-down bit, 0 for a code without a bit.
std::uint64_t KeyCodeMask(int code);

void Keyboard_Init();
bool KeyBuffEmpty();
// Oldest queued code (0-255), or -1 when the ring is empty.
int KeyBuffGetKey();
// Queues the low 8 bits of code; a full ring (15 codes) drops it.
void KeyBuffPutKey(int code);
