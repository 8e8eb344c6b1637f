// The byte stream between the server and one debugger: a TCP connection in
// the program, a scripted stream in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gdb {

class Channel {
 public:
  virtual ~Channel() = default;
  // Waits up to timeoutMs (negative: no limit) for bytes. Returns how many
  // were read, 0 when none came in time, -1 when the debugger has gone.
  virtual long receive(std::uint8_t *buffer, std::size_t size, int timeoutMs) = 0;
  virtual bool send(const std::string &bytes) = 0;
};

}  // namespace gdb
