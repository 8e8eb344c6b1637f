// Local pipes: a named endpoint on this machine that serves one client at a
// time, the way a test system reaches the simulator. Clients that come while
// one is served are connected and wait their turn, in the order they came;
// none is let in and then dropped. (Past a queue of a few dozen they are
// told the pipe is busy and try again within their own limits.)
// Built on Unix-domain stream sockets on POSIX and on named pipes on
// Windows; callers see only this interface. The client end is in the
// protocol library (pipe_client.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class LocalPipe {
 public:
  virtual ~LocalPipe() = default;

  // Blocks until bytes arrive and returns how many (at most size). Returns
  // 0 when a read succeeded without a byte and -1 when it failed: no client
  // has connected yet, the client has gone, or the pipe was shut down.
  // Reads, writes and waits come from one thread at a time.
  virtual long read(std::uint8_t *buffer, std::size_t size) = 0;
  // Blocks until the client has taken every byte; false when it could not.
  virtual bool write(const void *data, std::size_t size) = 0;
  // Waits up to limit for a client. Returns at once when one is connected
  // (true), when the pipe was shut down or its client has gone (false).
  virtual bool waitForClient(std::chrono::milliseconds limit) = 0;
  // True once the client being served has left; the pipe then serves nobody
  // until nextClient().
  virtual bool clientGone() const = 0;
  // Lets go of a client that has gone, so that the next waitForClient takes
  // the next one in turn (at once when one is waiting). Same thread as the
  // reads and writes.
  virtual void nextClient() = 0;
  // Waits up to limit for the client's next bytes: true when a read would
  // not block (bytes came, the client left, the pipe was shut, the reading
  // stopped), false when the time passed in silence. Same thread as the
  // reads. Where a pipe cannot wait for bytes alone, true at once (the read
  // then blocks).
  virtual bool waitForBytes(std::chrono::milliseconds limit) {
    (void)limit;
    return true;
  }
  // True when other clients are waiting for their turn (queued behind the
  // one served); a pipe that cannot tell says false.
  virtual bool othersWaiting() const { return false; }
  // Ends the connection of the client being served, as if it had left: the
  // next read fails and clientGone() turns true. The client still gets what
  // it was sent before it finds its connection ended.
  virtual void letClientGo() {}
  // False once the pipe's name no longer leads to it (its directory or
  // socket file was removed, or another process put its own there): clients
  // cannot reach it any more, and it should be created anew.
  virtual bool reachable() const { return true; }
  // Any thread. Takes no more input: a read or wait in progress is woken
  // and every later one fails, no further client is taken, but the client
  // being served stays connected and answers can still be written, until
  // shutDown or the destructor closes it. For a stop: the client sees its
  // connection end only once what it was answered has been saved. A pipe
  // that cannot wake a read alone shuts itself down instead.
  virtual void stopReading() { shutDown(); }
  // Any thread. Wakes a read, write or wait in progress and makes every
  // later one fail, and gives the name free for a new pipe. The handle
  // itself is released only by the destructor, so a thread that is still
  // inside a call never uses a closed (or reused) handle.
  virtual void shutDown() = 0;
};

// Creates the pipe NAME in the pipe directory. Null, with the reason in
// error, when it cannot be had (above all: another live simulator holds it).
std::unique_ptr<LocalPipe> CreateLocalPipe(const std::string &name, std::string *error);
// What a client opens to reach pipe NAME: a socket path or a pipe name.
std::string LocalPipeAddress(const std::string &name);

// Directory of the local pipes (sockets on POSIX): the given one, or when
// empty the protocol's default (DefaultPipeDirectory). Call before the first
// pipe is created. False with the reason in error when it is unsafe.
bool SetPipeDirectory(const std::string &dir, std::string *error);
std::string PipeDirectory();
