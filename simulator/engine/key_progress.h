// Work that must see the game after the keys already queued: a key report
// after a click carries the LCD of that click, even when the key worker has
// not reached the key yet when the button goes up.
#pragma once

#include <functional>

// Runs job once the key worker has handed every key that InjectKey queued
// before this call to the game: at once when it has (or when no worker
// runs), otherwise on the worker thread right after the last of those keys.
// Jobs run one at a time, in the order given. Never blocks the caller on
// the worker, which may itself be waiting for the caller's thread to repaint.
void AfterQueuedKeys(std::function<void()> job);
