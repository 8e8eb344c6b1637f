// The ways the system asks tallix-headless to stop, so that it saves the
// game first: on POSIX the signals SIGINT, SIGTERM, SIGHUP and SIGQUIT; on Windows the
// console's Ctrl+C, Ctrl+Break and close events (and log-off and shutdown).
#pragma once

#include <functional>

// Call once, before any other thread is started: on POSIX the signals are
// blocked here so that no worker thread takes them. onStop runs once, on a
// thread of its own, at the first stop event.
void WatchStopEvents(std::function<void()> onStop);
// Call when the game is saved and the pipes are closed. A console that is
// being closed ends the process as soon as its handler returns, so the
// handler waits for this (within the few seconds Windows grants it).
void StopEventsHandled();
// How to stop the program, for its messages: "SIGINT, SIGTERM, ...".
extern const char kStopEventNames[];
