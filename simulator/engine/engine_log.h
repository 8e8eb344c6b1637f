// Where the engine says what went wrong or what it did about it: a missing
// output pipe, an unreadable state file, a pipe offered again. The program
// that runs the engine decides where the lines go; without a sink they go
// nowhere.
#pragma once

#include <functional>
#include <string>

using EngineLogSink = std::function<void(const std::string &line)>;

// Any thread. Replaces the sink; an empty one silences the log.
void SetEngineLog(EngineLogSink sink);
// Any thread. One line, without its newline.
void EngineLog(const std::string &line);
