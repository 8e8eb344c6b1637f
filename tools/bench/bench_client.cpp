/*
 * Speaks the test-bench protocol over one pipe connection and checks the form of each answer
 * before handing it on. Queries and key reports share readLines and readDump, which take exactly
 * the bytes that belong to them. Every answer must be read to its last byte before the next
 * request, or the rest would be taken for the start of the next answer.
 */
#include "bench_client.h"

#include "test_bench_protocol.h"

namespace {

// How long one wait for a report lasts when the caller set no limit; the
// wait is simply taken up again.
constexpr std::chrono::hours kLongWait{1};

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool BenchClient::send(const std::vector<std::uint8_t> &bytes, std::string *error) {
  return m_connection->send(bytes.data(), bytes.size(), m_timeout, error);
}

bool BenchClient::receive(std::size_t size, std::string *out, std::string *error) {
  return m_connection->receive(size, m_timeout, out, error);
}

bool BenchClient::keys(const std::vector<std::uint8_t> &codes, std::string *error) {
  TextLines lines;
  // A first query shows that the other side answers before any key is sent. The second goes out
  // behind the codes in the same send, so its answer comes once the codes have been read. The
  // lines themselves are dropped.
  if (!text(&lines, error)) return false;
  std::vector<std::uint8_t> bytes = codes;
  bytes.push_back(kTextQuery);
  return send(bytes, error) && readLines(&lines, error);
}

bool BenchClient::text(TextLines *lines, std::string *error) { return send({kTextQuery}, error) && readLines(lines, error); }

bool BenchClient::lcd(std::string *dump, std::string *error) {
  if (!send({kLcdQuery}, error)) return false;
  std::string length;
  if (!receive(1, &length, error)) return false;
  if (static_cast<std::uint8_t>(length[0]) != kLcdAnswerLength) {
    *error = "LCD answer from " + m_connection->address() + " starts with byte " +
             std::to_string(static_cast<std::uint8_t>(length[0])) + ", not " + std::to_string(kLcdAnswerLength);
    return false;
  }
  return readDump(dump, error);
}

bool BenchClient::nextKeyReport(std::optional<std::chrono::milliseconds> firstByteTimeout, KeyReport *report,
                                std::string *error) {
  std::string byte;
  if (firstByteTimeout) {
    if (!m_connection->receive(1, *firstByteTimeout, &byte, error)) return false;
  } else {
    // Only a time-out starts the wait again; any other failure, such as a closed pipe, ends it.
    while (!m_connection->receive(1, kLongWait, &byte, error)) {
      if (!m_connection->timedOut()) return false;
    }
  }
  report->letter = 0;
  // A report starts with its letter or, without one, directly with the length byte of the dump. In
  // the second case that byte is already consumed and letter stays 0.
  if (static_cast<std::uint8_t>(byte[0]) != kLcdAnswerLength) {
    report->letter = byte[0];
    if (!receive(1, &byte, error)) return false;
    if (static_cast<std::uint8_t>(byte[0]) != kLcdAnswerLength) {
      *error = "key report on " + m_connection->address() + ": byte " +
               std::to_string(static_cast<std::uint8_t>(byte[0])) + " where " + std::to_string(kLcdAnswerLength) +
               " belongs";
      return false;
    }
  }
  return readDump(&report->dump, error) && readLines(&report->lines, error);
}

bool BenchClient::readLines(TextLines *lines, std::string *error) {
  for (std::string *line : {&lines->top, &lines->bottom}) {
    std::string length;
    if (!receive(1, &length, error)) return false;
    // Without the cast a length byte of 200 could become -56 where char is signed, and would slip
    // under the limit.
    const auto size = static_cast<std::uint8_t>(length[0]);
    if (size > kTextLineLimit) {
      *error = "text answer from " + m_connection->address() + ": line length " + std::to_string(size) + " is over " +
               std::to_string(kTextLineLimit);
      return false;
    }
    line->clear();
    if (size > 0 && !receive(size, line, error)) return false;
  }
  return true;
}

bool BenchClient::readDump(std::string *dump, std::string *error) {
  std::string bytes;
  if (!receive(kLcdDumpSize, &bytes, error)) return false;
  // The digits are followed by one zero byte, so kLcdDumpSize must be larger than kLcdDumpDigits
  // for this index to be valid. *dump is set only after every check has passed.
  if (bytes[kLcdDumpDigits] != '\0') {
    *error = "LCD dump from " + m_connection->address() + " does not end in a zero byte";
    return false;
  }
  bytes.pop_back();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!isHex(bytes[i])) {
      *error = "LCD dump from " + m_connection->address() + ": byte " +
               std::to_string(static_cast<std::uint8_t>(bytes[i])) + " at " + std::to_string(i) +
               " is not an upper-case hex digit";
      return false;
    }
  }
  *dump = bytes;
  return true;
}

// Appends to *codes without clearing it, and on an unknown letter the codes found before it
// remain, so callers should pass an empty list and ignore it on failure.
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
