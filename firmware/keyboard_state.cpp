/*
 * Keeps the pressed-key bitmap's bit layout and a ring of key codes between one producer and one
 * consumer. Each side stores only its own index, with release order, and reads the other's with
 * acquire order; Keyboard_Init resets both.
 */
#include "keyboard_state.h"

#include "ring_order.h"

TSystem System;

namespace {

constexpr std::uint8_t nextSlot(std::uint8_t slot) {
  return static_cast<std::uint8_t>((slot + 1) % kKeyRingSlots);
}

}  // namespace

std::uint64_t KeyCodeMask(int code) {
  if (code < 11 || code > 75) return 0;
  const int column = code % 10;
  if (column == 0 || column > 6) return 0;
  const int offset = code - 11;
  // Code 35 has offset 24, less 4 * 2 gives bit 16, which is 6 * 2 + 4.
  const int bit = offset - 4 * (offset / 10);  // 6 * (row - 1) + (column - 1)
  return std::uint64_t{1} << bit;
}

void Keyboard_Init() {
  System.KeysDown = 0;
  ring_order::storeRelease(&System.KeyBuffRead, 0);
  ring_order::storeRelease(&System.KeyBuffWrite, 0);
}

bool KeyBuffEmpty() {
  return ring_order::loadOwn(&System.KeyBuffRead) ==
         ring_order::loadAcquire(&System.KeyBuffWrite);
}

int KeyBuffGetKey() {
  const std::uint8_t read = ring_order::loadOwn(&System.KeyBuffRead);
  if (read == ring_order::loadAcquire(&System.KeyBuffWrite)) return -1;
  const std::uint8_t code = System.KeyBuff[read];
  ring_order::storeRelease(&System.KeyBuffRead, nextSlot(read));
  return code;
}

void KeyBuffPutKey(int code) {
  const std::uint8_t write = ring_order::loadOwn(&System.KeyBuffWrite);
  // One slot stays unused, because equal indexes already mean empty.
  if (nextSlot(write) == ring_order::loadAcquire(&System.KeyBuffRead)) return;
  System.KeyBuff[write] = static_cast<std::uint8_t>(code & 0xff);
  // Published after the code is stored, so the consumer never reads an unfilled slot.
  ring_order::storeRelease(&System.KeyBuffWrite, nextSlot(write));
}
