#pragma once

// The usage text of tallix-headless; its options are the engine's
// (engine_options.h), shared with the window.
extern const char kHeadlessUsage[];
