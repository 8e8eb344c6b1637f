// The keyboard driver: scans the key matrix and reads the ON key on timer 1,
// debounces what it reads, queues each newly pressed key with KeyBuffPutKey
// and keeps System.KeysDown equal to the keys held. The scan tick also wakes
// the idle main loop while a key is held, so that it feeds the watchdog,
// which keeps counting in idle.
#pragma once

#include <cstdint>

// Sets up the matrix lines and the scan and takes the keys already held.
// A matrix key held at start is the key that woke the board and is queued;
// the ON key held at start is queued only when the display was already on,
// since from the off state it is the key that switched the board on.
// Call after Keyboard_Init.
void Keyboard_Start();

// Starts the scan again after the sleep sequence stopped every timer.
void Keyboard_Resume();

// Keys held on the matrix, as KeyCodeMask bits, read from the lines now.
// Expects every row driven low, as the driver leaves them between scans.
std::uint64_t Keyboard_ScanMatrix();

// Whether a column line reads low with every row driven (a matrix key is
// closed) or the ON key is down, now, undebounced.
bool Keyboard_AnyLineDown();
