// The engine's one entry point: StartEngine and StopEngine own the order in
// which the services start and stop; the window and the headless program
// both call them.
//
// Start (on the refresh target's thread): attach the target, the
// application lock, Keyboard_Init, init, LoadState (then hooks.stateLoaded
// when it read the file), updatescreen, a refresh request, StartTestBench,
// the key worker, then input pipe options.testBench.
//
// Stop (on the same thread): input first, then the save, so that every key
// whose effect a client has seen is in the file: detach the target (no
// repaint is waited for any more), stop the input pipe's reading and wait
// until its thread has finished the bytes it took, wait for the keys
// already queued, SaveState, and only then close the input pipe: a client
// that sees its connection end finds the saved game complete.
// (The dialog's first design saved first and closed the pipe after; keys a
// client had seen answered could then be missing from the file.)
#pragma once

#include <functional>
#include <string>

#include "engine_log.h"
#include "engine_options.h"
#include "refresh_target.h"

struct EngineHooks {
  RefreshTarget *target = nullptr;   // where refresh requests go
  EngineLogSink log;                 // where the engine's lines go
  std::function<void()> stateLoaded;  // after a state file was read
};

// False, with the reason in error, when the pipe directory is unusable
// (nothing has been started then) or input pipe options.testBench cannot be
// had (everything else runs; the pipe is offered until it can be had).
bool StartEngine(const EngineOptions &options, const EngineHooks &hooks, std::string *error);
// True when the game was saved.
bool StopEngine();
