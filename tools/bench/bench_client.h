// The test-system side of the test bench: a connection to one of the
// simulator's pipes and the exchanges it speaks over it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lcd_decode.h"
#include "pipe_client.h"

struct TextLines {
  std::string top;
  std::string bottom;
};

struct KeyReport {
  char letter = 0;  // 0 when the key has no letter
  std::string dump;
  TextLines lines;
};

class BenchClient {
 public:
  // timeout limits every exchange and every answer.
  BenchClient(std::unique_ptr<PipeConnection> connection, std::chrono::milliseconds timeout)
      : m_connection(std::move(connection)), m_timeout(timeout) {}

  // Waits for its turn with a text query first, so that keys are sent only
  // to a simulator that is serving this client: a call that gives up while
  // other clients are ahead of it leaves no keys behind. Then sends the key
  // codes and a text query, so it returns once they have all been handled.
  bool keys(const std::vector<std::uint8_t> &codes, std::string *error);
  void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
  bool text(TextLines *lines, std::string *error);
  bool lcd(std::string *dump, std::string *error);
  // The next key report on the output pipe; waits for its first byte up to
  // firstByteTimeout, or for as long as the connection lasts when it is
  // empty.
  bool nextKeyReport(std::optional<std::chrono::milliseconds> firstByteTimeout, KeyReport *report,
                     std::string *error);

 private:
  bool send(const std::vector<std::uint8_t> &bytes, std::string *error);
  bool receive(std::size_t size, std::string *out, std::string *error);
  bool readLines(TextLines *lines, std::string *error);
  bool readDump(std::string *dump, std::string *error);

  std::unique_ptr<PipeConnection> m_connection;
  std::chrono::milliseconds m_timeout;
};

// Key codes for key letters ("88N"); false at the first letter that names
// no key.
bool CodesOfLetters(const std::string &letters, std::vector<std::uint8_t> *codes, std::string *error);
