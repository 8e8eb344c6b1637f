// The client end of a test-bench pipe: what a test system, tallix-bench,
// the tests and the benchmarks use to reach a simulator. One header; the
// build picks the implementation (Unix-domain stream sockets on POSIX,
// named pipes on Windows).
//
// Every call takes a time limit and gives up when it has passed; a limit
// below one millisecond counts as one millisecond, never as "no limit".
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

// One thread may send while another receives on the same connection.
class PipeConnection {
 public:
  virtual ~PipeConnection() = default;
  // Sends every byte, waiting at most limit for the pipe to take them.
  virtual bool send(const void *data, std::size_t size, std::chrono::milliseconds limit, std::string *error) = 0;
  // Exactly size bytes into out, all within limit. On failure out holds what
  // did arrive and error says why (time-out, or the other end closed).
  virtual bool receive(std::size_t size, std::chrono::milliseconds limit, std::string *out, std::string *error) = 0;
  // True when the last call that failed ran out of time (rather than the
  // other end closing or an error).
  virtual bool timedOut() const = 0;
  // What was connected to, for messages.
  virtual const std::string &address() const = 0;
};

// Connects to the pipe at address (see PipeAddress). While it is missing or
// busy (every simulator serves one client at a time and queues a few more)
// it tries again until limit has passed. Null, with the reason in error,
// when it could not connect.
std::unique_ptr<PipeConnection> ConnectPipe(const std::string &address, std::chrono::milliseconds limit,
                                            std::string *error);

// Where the pipes live when no directory is given: $TALLIX_PIPE_DIR, else
// $XDG_RUNTIME_DIR/tallix, else /tmp/tallix-<uid>. (Windows: the pipe
// namespace, which has no directory.)
std::string DefaultPipeDirectory();
// What a client connects to for pipe name in directory; an empty directory
// means DefaultPipeDirectory().
std::string PipeAddress(const std::string &directory, const std::string &name);

// A time limit as messages give it: "5 s", "0.25 s", "86400 s".
std::string DescribeSeconds(std::chrono::milliseconds duration);
