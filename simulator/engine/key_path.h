// Keys from the window: the keys-down state, the key ring and the key worker
// that hands queued keys to the game.
#pragma once

#include <chrono>

#include "key_progress.h"

// A key went down (window thread only): keys-down bit, key ring, key event.
void InjectKey(int code);
// A key went up (window thread only): clears the keys-down bit.
void ReleaseKey(int code);
// Creates the key event and starts the key worker thread, once.
void StartKeyWorker();
// Returns once the worker has handled every key queued so far (at once when
// it does not run); false when that took longer than limit. Call after
// DetachRefreshTarget: the worker may be waiting for a repaint.
bool WaitForQueuedKeys(std::chrono::milliseconds limit);
