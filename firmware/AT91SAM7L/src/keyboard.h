// The keyboard driver: scans the key matrix on its pin interrupts, polls the
// ON key on timer 1, queues each newly pressed key with KeyBuffPutKey and
// keeps System.KeysDown equal to the keys held. The poll also wakes the idle
// main loop while a key is held, so that it feeds the watchdog, which keeps
// counting in idle.
#pragma once

#include <cstdint>

// Sets up the matrix lines and interrupts and takes the keys already held.
// A matrix key held at start is the key that woke the board and is queued;
// the ON key held at start is queued only when the display was already on,
// since from the off state it is the key that switched the board on.
// Call after Keyboard_Init.
void Keyboard_Start();

// Keys held on the matrix, as KeyCodeMask bits, read from the lines now.
std::uint64_t Keyboard_ScanMatrix();
