// The simulator engine: key injection, the key worker, the application lock,
// the refresh request, the state file and the test bench. No window toolkit
// in here: the window, the headless program and the tests are all clients.
//
// Start-up order (window thread):
//   AttachRefreshTarget, Keyboard_Init, init, LoadState (then the window's
//   own settings when it returned true), updatescreen under the lock,
//   RequestRefresh, StartTestBench, StartKeyWorker.
// Shutdown order (window thread):
//   SaveState, the window's own settings, CloseTestBenchInput,
//   DetachRefreshTarget.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "test_bench_protocol.h"

// ---- refresh target -------------------------------------------------------

// What a refresh request is delivered to: the window (or the headless
// program, or a test). The engine calls post() from its worker threads and
// repaint() only on the target's own thread.
class RefreshTarget {
 public:
  virtual ~RefreshTarget() = default;
  // Runs job later on the target's own thread. Callable from any thread.
  virtual void post(std::function<void()> job) = 0;
  // True when the calling thread is the target's own thread.
  virtual bool onOwnThread() const = 0;
  // Repaints from LcdMemory (taking the application lock to read it).
  virtual void repaint() = 0;
};

// Remembers the target. Call on the target's own thread before start-up.
void AttachRefreshTarget(RefreshTarget *target);
// Forgets the target. Call on the target's own thread; it never waits for a
// worker, and a refresh request in flight returns without repainting.
void DetachRefreshTarget();

// ---- application lock and key paths ----------------------------------------

// The one lock over TheApplication and LcdMemory. Not recursive.
std::mutex &ApplicationLock();
// Copies LcdMemory under the lock.
void CopyLcdMemory(std::uint64_t rows[10]);

// A key went down (window thread only): keys-down bit, key ring, key event.
void InjectKey(int code);
// A key went up (window thread only): clears the keys-down bit.
void ReleaseKey(int code);
// KeyPress under the application lock.
void KeyPressLocked(int code);
// Asks the target to repaint and returns once it has (or once it is gone).
// On the target's own thread the repaint runs at once. Never call with the
// application lock held.
void RequestRefresh();
// The dialog's character channel: kRefreshCode repaints, anything else is
// InjectKey.
void HandleCharacter(int code);

// Creates the key event and starts the key worker thread.
void StartKeyWorker();
// Returns once the worker has handled every key queued so far (at once when
// it does not run); false when that took longer than limit. Call after
// DetachRefreshTarget: the worker may be waiting for a repaint.
bool WaitForQueuedKeys(std::chrono::milliseconds limit);

// ---- state file -------------------------------------------------------------

// "TallixState.bin" in the current directory.
extern const char kStateFileName[];
// True when the file was read. Says through the engine log what it found;
// something under the name that cannot be read as a regular file is kept,
// and SaveState then leaves it alone.
bool LoadState();
// True when the file was written.
bool SaveState();

// ---- test bench --------------------------------------------------------------

// Text lines reported by the test bench; nothing in the simulator fills them.
extern char TopLine[100];
extern char BottomLine[100];
// 160 upper-case hex digits of LcdMemory's twenty 32-bit words and a NUL.
extern char LcdDump[kLcdDumpSize];

// Directory of the local pipes (sockets on POSIX): --pipe-dir, else
// $TALLIX_PIPE_DIR, else $XDG_RUNTIME_DIR/tallix, else /tmp/tallix-<uid>.
// Empty argument: resolve from the environment. Call before StartTestBench.
// Returns false with a message in error when the directory is unsafe.
bool SetPipeDirectory(const std::string &dir, std::string *error);
std::string PipeDirectory();

// Creates the output pipe "scgen" and starts the test-bench thread.
void StartTestBench();
// Opens input pipe n (1-5), closing the current one first.
void SelectTestBenchInput(int n);
// Closes the current input pipe, if any.
void CloseTestBenchInput();
// Closes it and returns once the test-bench thread has stopped handling its
// bytes, so every key a client has seen answered is in the record; false
// when that took longer than limit. Call after DetachRefreshTarget: the
// thread may be waiting for a repaint.
bool StopTestBenchInput(std::chrono::milliseconds limit);
// Key report on the output pipe after a mouse release (window thread). It
// goes out once the key worker has handled the keys queued before it.
void SendKeyReport(int code);
void SendLcdReport();

// ---- additions: helpers for the headless program, the test-system client
// ---- and the tests ------------------------------------------------------------

// updatescreen on TheApplication under the application lock.
void UpdateScreenLocked();
// StartTestBench that tells why the output pipe could not be had (the
// simulator then runs without it).
bool StartTestBench(std::string *outputError);
// SelectTestBenchInput that tells why the pipe could not be created.
bool OpenTestBenchInput(int n, std::string *error);
// True when the current input pipe had a client that has gone since (it
// then serves nobody until chosen again).
bool TestBenchInputFinished();
// Before StartTestBench: serve the pipes' clients one after another instead
// of one client per pipe (input) or per run (output).
void SetTestBenchClientsInTurn(bool inTurn);
// Key reports dropped because the output pipe's client fell too far behind.
std::uint64_t DroppedKeyReports();
