// The test-bench input pipes of the window on the board: the pipe chosen in
// the menus (1-5), served by the shared input-pipe server, whose thread
// hands each client's bytes to the board thread. From the menu, one client
// per choice: once it has gone the pipe is closed and finished() says so.
// Started for a test system (clientsInTurn), it serves one client after
// another on the same socket, so clients queued meanwhile are served in
// turn, and a silent one is let go while others wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input_pipe_server.h"

// Bytes from one client, with the client: its pipe for the answers, its own
// requests, and whether it is still served (current()).
struct BenchChunk {
  std::shared_ptr<ServedClient> client;
  std::vector<uint8_t> bytes;
};

class BoardBenchPipes {
 public:
  // deliver is called on the pipes' thread, for every block of bytes read;
  // backend: what the requests of each client go to (on the thread that
  // handles the chunks).
  BoardBenchPipes(BenchBackend &backend, std::function<void(BenchChunk)> deliver, bool clientsInTurn = false,
                  std::chrono::milliseconds clientIdle = kDefaultClientIdle);

  // Opens input pipe n (1-5), closing the current one first. False, with
  // the reason, when it cannot be had now; the thread then keeps offering it.
  bool select(int n, std::string *error);
  void close() { m_server.close(); }
  // Takes no more input (a stop): the client stays connected until close(),
  // after the state is saved, and no further client is taken.
  void stopReading();
  // True when the current pipe had a client that has gone since.
  bool finished() const { return m_server.finished(); }

 private:
  InputPipeServer m_server;
};
