// The test bench: the input pipe a test system drives the game through, and
// the output pipe that reports the keys clicked on the window's face. The
// bytes are those of the protocol library (test_bench_protocol.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "input_pipe_server.h"
#include "pipe.h"
#include "test_bench_protocol.h"

// Text lines the test bench reports; nothing in the simulator fills them.
extern char TopLine[100];
extern char BottomLine[100];
// The last dump taken of LcdMemory.
extern char LcdDump[kLcdDumpSize];

// Creates the output pipe "scgen" and starts the test-bench thread, once.
// False when the output pipe could not be had (the reason goes to the
// engine log); the simulator runs on without it.
bool StartTestBench(ClientTurns turns = ClientTurns::OnePerPipe);
// Opens input pipe n (1-5), closing the current one first. False when it
// cannot be had now (the reason in why, when given, and in the log): the
// test-bench thread then keeps offering it, with a growing pause, as it
// does for a pipe lost while it runs (its socket or directory removed).
bool SelectTestBenchInput(int n, std::string *why = nullptr);
// Closes the current input pipe, if any, and stops offering it.
void CloseTestBenchInput();
// Takes no more input and returns once the test-bench thread has finished
// the bytes it took, so every key a client has seen answered is in the
// record; false when that took longer than limit. The client stays
// connected (unless it read none of its answers for a second) until
// CloseTestBenchInput, after the save, so when it sees its connection end
// the saved game is complete. Call after DetachRefreshTarget: the thread
// may be waiting for a repaint.
bool StopTestBenchInput(std::chrono::milliseconds limit);
// While other clients wait their turn, a client that has sent nothing for
// this long is let go (and the log says so); 0: never. A client alone on
// the pipe is never let go for its silence.
// kDefaultClientIdle (input_pipe_server.h) until set.
void SetClientIdleLimit(std::chrono::milliseconds limit);

// True when the current input pipe served its one client, who has gone.
bool TestBenchInputFinished();

// Key report on the output pipe after a mouse release (window thread).
void SendKeyReport(int code);
void SendLcdReport();
// Key reports dropped because the output pipe's client fell too far behind.
std::uint64_t DroppedKeyReports();

// SetPipeDirectory and PipeDirectory (pipe.h): call before StartTestBench.
