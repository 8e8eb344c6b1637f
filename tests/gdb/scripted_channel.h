// A debugger that sends prepared chunks, one per receive call, and then
// hangs up; what the server sends is kept. A chunk made with WhileRunning()
// is what the debugger sends while the core runs: only the polls of a
// running target receive it, and they receive nothing else.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

#include "channel.h"

inline constexpr char kWhileRunningMark = '\x01';
inline std::string WhileRunning(const std::string &bytes) { return kWhileRunningMark + bytes; }

class ScriptedChannel : public gdb::Channel {
 public:
  explicit ScriptedChannel(std::deque<std::string> chunks) : m_chunks(std::move(chunks)) {}

  long receive(std::uint8_t *buffer, std::size_t size, int timeoutMs) override {
    const bool poll = timeoutMs == 0;
    if (m_chunks.empty()) return poll ? 0 : -1;
    std::string &chunk = m_chunks.front();
    const bool whileRunning = !chunk.empty() && chunk[0] == kWhileRunningMark;
    if (poll != whileRunning) return poll ? 0 : -1;
    const std::size_t from = whileRunning ? 1 : 0;
    const std::size_t n = std::min(size, chunk.size() - from);
    std::memcpy(buffer, chunk.data() + from, n);
    chunk.erase(from, n);
    if (chunk.size() == from) m_chunks.pop_front();
    return static_cast<long>(n);
  }

  bool send(const std::string &bytes) override {
    sent += bytes;
    return true;
  }

  std::string sent;

 private:
  std::deque<std::string> m_chunks;
};
