#include "bench_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "simulator.h"

namespace {

constexpr std::uint8_t kTextQuery = 0x54;
constexpr std::uint8_t kLcdQuery = 0x51;
constexpr std::uint8_t kDumpLength = 0xA1;
constexpr auto kConnectRetry = std::chrono::milliseconds(20);

using Clock = std::chrono::steady_clock;

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

std::string seconds(std::chrono::milliseconds timeout) { return DescribeSeconds(timeout); }

}  // namespace

std::string DescribeSeconds(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  std::string text = std::to_string(ms / 1000);
  if (const long long fraction = ms % 1000; fraction != 0) {
    std::string digits = std::to_string(1000 + fraction).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + " s";
}

std::unique_ptr<BenchConnection> BenchConnection::open(const std::string &path, std::chrono::milliseconds timeout,
                                                        std::string *error) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    *error = path + ": path too long for a socket";
    return nullptr;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = std::string("socket: ") + std::strerror(errno);
      return nullptr;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
      return std::unique_ptr<BenchConnection>(new BenchConnection(fd, path));
    }
    const int reason = errno;
    ::close(fd);
    const bool worthRetry = reason == ENOENT || reason == ECONNREFUSED || reason == EAGAIN;
    if (!worthRetry || Clock::now() >= deadline) {
      *error = "cannot connect to " + path + ": " + std::strerror(reason) +
               (worthRetry ? " (no simulator offered it within " + seconds(timeout) + ")" : "");
      return nullptr;
    }
    std::this_thread::sleep_for(kConnectRetry);
  }
}

BenchConnection::~BenchConnection() { ::close(m_fd); }

bool BenchConnection::send(const std::vector<std::uint8_t> &bytes, std::string *error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      *error = "writing to " + m_path + ": " + std::strerror(errno);
      return false;
    }
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

bool BenchConnection::receive(std::size_t size, std::chrono::milliseconds timeout, std::string *out,
                              std::string *error) {
  out->clear();
  const auto deadline = Clock::now() + timeout;
  char buffer[512];
  while (out->size() < size) {
    int wait = -1;
    if (timeout.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd fd{m_fd, POLLIN, 0};
    const int ready = ::poll(&fd, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      *error = "no answer from " + m_path + " within " + seconds(timeout) + " (got " + std::to_string(out->size()) +
               " of " + std::to_string(size) + " bytes)";
      return false;
    }
    const std::size_t want = std::min(sizeof buffer, size - out->size());
    const ssize_t got = ::recv(m_fd, buffer, want, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *error = m_path + ": the simulator closed the connection (got " + std::to_string(out->size()) + " of " +
               std::to_string(size) + " bytes)";
      return false;
    }
    out->append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

bool BenchClient::keys(const std::vector<std::uint8_t> &codes, std::string *error) {
  std::vector<std::uint8_t> bytes = codes;
  bytes.push_back(kTextQuery);
  TextLines lines;
  return m_connection->send(bytes, error) && readLines(&lines, error);
}

bool BenchClient::text(TextLines *lines, std::string *error) {
  return m_connection->send({kTextQuery}, error) && readLines(lines, error);
}

bool BenchClient::lcd(std::string *dump, std::string *error) {
  if (!m_connection->send({kLcdQuery}, error)) return false;
  std::string length;
  if (!m_connection->receive(1, m_timeout, &length, error)) return false;
  if (static_cast<std::uint8_t>(length[0]) != kDumpLength) {
    *error = "LCD answer from " + m_connection->path() + " starts with byte " +
             std::to_string(static_cast<std::uint8_t>(length[0])) + ", not 161";
    return false;
  }
  return readDump(dump, error);
}

bool BenchClient::nextKeyReport(std::chrono::milliseconds firstByteTimeout, KeyReport *report, std::string *error) {
  std::string byte;
  if (!m_connection->receive(1, firstByteTimeout, &byte, error)) return false;
  report->letter = 0;
  if (static_cast<std::uint8_t>(byte[0]) != kDumpLength) {
    report->letter = byte[0];
    if (!m_connection->receive(1, m_timeout, &byte, error)) return false;
    if (static_cast<std::uint8_t>(byte[0]) != kDumpLength) {
      *error = "key report on " + m_connection->path() + ": byte " + std::to_string(static_cast<std::uint8_t>(byte[0])) +
               " where 161 belongs";
      return false;
    }
  }
  return readDump(&report->dump, error) && readLines(&report->lines, error);
}

bool BenchClient::readLines(TextLines *lines, std::string *error) {
  for (std::string *line : {&lines->top, &lines->bottom}) {
    std::string length;
    if (!m_connection->receive(1, m_timeout, &length, error)) return false;
    const auto size = static_cast<std::uint8_t>(length[0]);
    if (size > 99) {
      *error = "text answer from " + m_connection->path() + ": line length " + std::to_string(size) + " is over 99";
      return false;
    }
    line->clear();
    if (size > 0 && !m_connection->receive(size, m_timeout, line, error)) return false;
  }
  return true;
}

bool BenchClient::readDump(std::string *dump, std::string *error) {
  std::string bytes;
  if (!m_connection->receive(161, m_timeout, &bytes, error)) return false;
  if (bytes[160] != '\0') {
    *error = "LCD dump from " + m_connection->path() + " does not end in a zero byte";
    return false;
  }
  bytes.pop_back();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!isHex(bytes[i])) {
      *error = "LCD dump from " + m_connection->path() + ": byte " + std::to_string(static_cast<std::uint8_t>(bytes[i])) +
               " at " + std::to_string(i) + " is not an upper-case hex digit";
      return false;
    }
  }
  *dump = bytes;
  return true;
}

bool CodesOfLetters(const std::string &letters, std::vector<std::uint8_t> *codes, std::string *error) {
  for (const char letter : letters) {
    const int code = KeyCodeOfLetter(letter);
    if (code == 0) {
      *error = std::string("no key has the letter '") + letter + "'";
      return false;
    }
    codes->push_back(static_cast<std::uint8_t>(code));
  }
  return true;
}
