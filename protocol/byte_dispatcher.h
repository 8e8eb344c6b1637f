// The input pipe's bytes as requests, for every host that serves them (the
// simulator's session, the board's session): keys, the two queries and the
// wait request with its count. The parse state belongs to one client; a
// server makes a dispatcher for each client it takes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "test_bench_protocol.h"

// Where the answers go.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  virtual bool write(const void *data, std::size_t size) = 0;
};

// What a host does with each request.
class BenchBackend {
 public:
  virtual ~BenchBackend() = default;
  virtual void key(std::uint8_t code) = 0;
  virtual void lcdQuery(AnswerSink &sink) = 0;
  virtual void textQuery(AnswerSink &sink) = 0;
  virtual void wait(std::uint32_t milliseconds) = 0;
  // The restart request; a host without one takes the byte as the key it
  // also is (82, ON with minus).
  virtual void restart() { key(kRestartRequest); }
  // False once the host can serve nothing more (the board stopped on a fault).
  virtual bool serving() const { return true; }
};

class ByteDispatcher {
 public:
  explicit ByteDispatcher(BenchBackend &backend) : m_backend(backend) {}
  // False once the backend serves no more.
  bool handle(std::uint8_t byte, AnswerSink &sink);
  // Bytes of a wait request still missing (0 when none was begun): at a
  // client's end, the request it cut off, which is dropped with it.
  int unfinishedWaitBytes() const { return m_countBytesLeft; }
  // Starts afresh, for the next client.
  void reset() {
    m_countBytesLeft = 0;
    m_count = 0;
  }

 private:
  BenchBackend &m_backend;
  int m_countBytesLeft = 0;
  std::uint32_t m_count = 0;
};
