// Telling the program that started us that we are ready: a test runner
// hands a program the write end of a pipe as descriptor N (--ready-fd N)
// and waits on its read end instead of trying to connect again and again.
// Once the program offers its input pipe it writes the line "ready" there
// and closes it; a program that ends first only closes it (the runner sees
// the end of the pipe without the line).
#pragma once

// The option's help text, shared by every program that takes --ready-fd.
inline constexpr const char *kReadyFdHelp =
    "once the input pipe is offered, write the line\n"
    "\"ready\" to descriptor N and close it (for a\n"
    "test runner that started this program)";

// Writes the line and closes fd; false when the descriptor cannot be
// written (the caller says so and carries on: it is ready all the same).
bool SignalReady(int fd);
// Whether fd is open. Asked at start, before the program opens descriptors
// of its own: one that was not handed over is never written later, when
// its number may be a pipe's or a client's connection.
bool ReadyFdOpen(int fd);
