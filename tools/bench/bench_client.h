// The test-system side of the test bench: a connection to one of the
// simulator's pipes and the exchanges it speaks over it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lcd_decode.h"

class BenchConnection {
 public:
  // Connects to the socket at path, retrying while it is missing or busy
  // (the simulator offers a pipe anew once its last client has gone) until
  // the time-out is over.
  static std::unique_ptr<BenchConnection> open(const std::string &path, std::chrono::milliseconds timeout,
                                               std::string *error);
  ~BenchConnection();
  BenchConnection(const BenchConnection &) = delete;
  BenchConnection &operator=(const BenchConnection &) = delete;

  bool send(const std::vector<std::uint8_t> &bytes, std::string *error);
  // Exactly size bytes; a time-out of zero waits for ever.
  bool receive(std::size_t size, std::chrono::milliseconds timeout, std::string *out, std::string *error);
  const std::string &path() const { return m_path; }

 private:
  BenchConnection(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
  int m_fd;
  std::string m_path;
};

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
  BenchClient(std::unique_ptr<BenchConnection> connection, std::chrono::milliseconds timeout)
      : m_connection(std::move(connection)), m_timeout(timeout) {}

  // Sends key codes, then a text query, so it returns once the simulator has
  // handled them all.
  bool keys(const std::vector<std::uint8_t> &codes, std::string *error);
  bool text(TextLines *lines, std::string *error);
  bool lcd(std::string *dump, std::string *error);
  // The next key report on the output pipe; waits for its first byte up to
  // firstByteTimeout (zero: for ever).
  bool nextKeyReport(std::chrono::milliseconds firstByteTimeout, KeyReport *report, std::string *error);

 private:
  bool readLines(TextLines *lines, std::string *error);
  bool readDump(std::string *dump, std::string *error);

  std::unique_ptr<BenchConnection> m_connection;
  std::chrono::milliseconds m_timeout;
};

// A time limit as the messages give it: "5 s", "0.25 s", "86400 s".
std::string DescribeSeconds(std::chrono::milliseconds duration);

// Key codes for key letters ("88N"); false at the first letter that names
// no key.
bool CodesOfLetters(const std::string &letters, std::vector<std::uint8_t> *codes, std::string *error);
