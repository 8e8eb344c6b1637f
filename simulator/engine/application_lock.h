// The one lock over TheApplication and LcdMemory, and the calls into the
// game that take it.
#pragma once

#include <cstdint>
#include <mutex>

#include "test_bench_protocol.h"

// Not recursive; never held across a refresh request or a pipe transfer.
std::mutex &ApplicationLock();
// Copies LcdMemory under the lock.
void CopyLcdMemory(std::uint64_t rows[kLcdRowCount]);
// KeyPress under the lock.
void KeyPressLocked(int code);
// updatescreen on TheApplication under the lock.
void UpdateScreenLocked();
