// The byte dispatcher against literal bytes: which request each byte makes,
// the wait request's little-endian count, and a parse state that belongs to
// one dispatcher (one client) only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "byte_dispatcher.h"
#include "test_bench_protocol.h"

namespace {

// Writes down each request as a word.
class RecordingBackend final : public BenchBackend {
 public:
  void key(std::uint8_t code) override { calls.push_back("key " + std::to_string(code)); }
  void lcdQuery(AnswerSink &) override { calls.push_back("Q"); }
  void textQuery(AnswerSink &) override { calls.push_back("T"); }
  void wait(std::uint32_t milliseconds) override { calls.push_back("wait " + std::to_string(milliseconds)); }
  // Clearing this through faulted is how a test makes handle return false; by default the backend
  // serves.
  bool serving() const override { return !faulted; }
  std::vector<std::string> calls;
  bool faulted = false;
};

class NoSink final : public AnswerSink {
 public:
  bool write(const void *, std::size_t) override { return true; }
};

TEST(ByteDispatcher, ReadsEachRequestFromItsBytes) {
  struct Case {
    std::vector<int> bytes;
    std::vector<std::string> calls;
    // Count bytes still missing from an open wait request: 4 right after 0x57, 3 after one count
    // byte, 0 when no request is open.
    int unfinished;
  };
  const Case cases[] = {
      {{0x51}, {"Q"}, 0},
      {{0x54}, {"T"}, 0},
      {{43, 31}, {"key 43", "key 31"}, 0},
      {{0x57, 0x10, 0x27, 0x00, 0x00}, {"wait 10000"}, 0},
      {{0x57, 0xFF, 0xFF, 0xFF, 0xFF}, {"wait 4294967295"}, 0},
      // Inside a count, Q, T and W are count bytes.
      {{0x57, 0x51, 0x54, 0x57, 0x00, 0x51}, {"wait 5723217", "Q"}, 0},
      {{43, 0x57, 0x01}, {"key 43"}, 3},
      {{0x57}, {}, 4},
      // A host without a restart takes R as the key it also is.
      {{0x52}, {"key 82"}, 0},
  };
  for (const Case &c : cases) {
    RecordingBackend backend;
    // A fresh dispatcher for each case, since some cases end inside a wait request and would take
    // the next case's first bytes as its count.
    ByteDispatcher dispatcher(backend);
    NoSink sink;
    // Bytes go in one at a time, so a count has to build up across calls: 0x10 + 0x27 * 256 =
    // 10000.
    for (const int byte : c.bytes) EXPECT_TRUE(dispatcher.handle(static_cast<std::uint8_t>(byte), sink));
    EXPECT_EQ(backend.calls, c.calls) << c.bytes.size() << " bytes from " << c.bytes[0];
    EXPECT_EQ(dispatcher.unfinishedWaitBytes(), c.unfinished);
  }
}

TEST(ByteDispatcher, AClientsCutOffRequestIsNotFinishedByTheNext) {
  RecordingBackend backend;
  NoSink sink;
  {
    ByteDispatcher first(backend);
    for (const int byte : {0x57, 0x10, 0x27}) first.handle(static_cast<std::uint8_t>(byte), sink);
  }
  ByteDispatcher second(backend);
  // The first dispatcher still lacked two count bytes. If that state were shared, these two would
  // complete its wait and no "T" would be recorded.
  for (const int byte : {'T', 'T'}) second.handle(static_cast<std::uint8_t>(byte), sink);
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"T", "T"}));
  ByteDispatcher reused(backend);
  reused.handle(0x57, sink);
  // Without the reset, Q would be taken as the first count byte and the last call would still be
  // "T".
  reused.reset();
  reused.handle('Q', sink);
  EXPECT_EQ(backend.calls.back(), "Q");
}

TEST(ByteDispatcher, StopsWhenTheBackendServesNoMore) {
  RecordingBackend backend;
  ByteDispatcher dispatcher(backend);
  NoSink sink;
  backend.faulted = true;
  EXPECT_FALSE(dispatcher.handle('Q', sink));
  EXPECT_TRUE(backend.calls.empty());
}

TEST(Bytes, OnlyBytesThatAreNoRequestMayBeSentAsKeys) {
  // Runs one past each end of the byte range, so -1 and 256 must be refused too.
  for (int code = -1; code <= 256; ++code) {
    const bool request = code == 'Q' || code == 'T' || code == 'W';
    const bool sendable = code >= 0 && code <= 255 && !request;
    EXPECT_EQ(IsSendableKey(code), sendable) << code;
    EXPECT_EQ(WhyNotSendable(code).empty(), sendable) << code;
  }
  EXPECT_EQ(WhyNotSendable(87), "key code 87 cannot be sent: the byte starts the wait request on the pipe");
  EXPECT_EQ(WhyNotSendable(81), "key code 81 cannot be sent: the byte is a query on the pipe");
  // The length is given because the count ends in zero bytes; without it the string would stop
  // after 0x27.
  EXPECT_EQ(EncodeWaitRequest(10000), std::string("W\x10\x27\x00\x00", 5));
  EXPECT_EQ(EncodeWaitRequest(0xA1B2C3D4), std::string("W\xD4\xC3\xB2\xA1", 5));
}

}  // namespace
