// Whatever the debugger sends, the server answers as the protocol says and
// goes on serving: each row is followed by a '?' that must still be
// answered.
#include <gtest/gtest.h>

#include "gdb_test_support.h"
#include "rsp_framing.h"

namespace {

// One malformed input and the bytes it must draw. The text in what names the row when a check
// fails, and expected is empty where the server should stay silent.
struct Row {
  const char *what;
  std::string input;
  std::string expected;
};

// One byte over the limit but with a correct checksum, so the length alone is the reason for the
// '-'.
std::string tooLongPacket() { return Frame(std::string(gdb::kMaxPayload + 1, 'a')); }

// The replies tell the causes apart: E0e for memory that is not there, E01 for text that does not
// parse, E02 for a well-formed request with a value out of range.
const std::string kNoMemory = Answer("E0e");
const std::string kMalformed = Answer("E01");
const std::string kOutOfRange = Answer("E02");
// An empty payload is the protocol's way to say that a packet is not supported. With its
// acknowledgement it travels as "+$#00".
const std::string kUnsupported = Answer("");

// Each row should fail for one reason only. "G not hex" has the full 17 * 8 digits, so its length
// is right and only the digits are wrong. Numbers are hexadecimal: p1a asks for register 26 and
// p10 for 16. A watch of 4 bytes at fffffffe would need addresses up to 0x100000001, which 32 bits
// cannot hold.
std::vector<Row> rows() {
  return {
      // Framing.
      {"checksum wrong", "$g#00", "-"},
      {"checksum not hex", "$g#zz", "-"},
      {"checksum in capitals is still hex", "$qC#B4", Answer("QC1")},
      {"packet longer than the server takes", tooLongPacket(), "-"},
      {"line noise between packets", "hello\r\n", ""},
      {"a new '$' starts the packet anew", "$m200000,4$?#3f", Answer("T05thread:1;")},
      {"ack with nothing sent", "+", ""},
      {"nack with nothing sent", "-", ""},
      {"Ctrl-C while the core is stopped", "\x03", ""},
      {"empty packet", "$#00", kUnsupported},
      {"unknown packet", Frame("qTallixUnknown"), kUnsupported},
      {"unknown letter", Frame("j"), kUnsupported},
      {"extended mode is not offered", Frame("!"), kUnsupported},
      // Registers.
      {"g with arguments", Frame("g12"), kMalformed},
      {"G too short", Frame("G00"), kMalformed},
      {"G not hex", Frame("G" + std::string(17 * 8, 'x')), kMalformed},
      {"p not hex", Frame("pq"), kMalformed},
      {"p without number", Frame("p"), kMalformed},
      {"p of a register the description lacks", Frame("p1a"), kOutOfRange},
      {"p of a floating-point register", Frame("p10"), kOutOfRange},
      {"P without value", Frame("Pf"), kMalformed},
      {"P with a short value", Frame("Pf=1234"), kMalformed},
      {"P of a register the description lacks", Frame("P11=00000000"), kOutOfRange},
      // Memory.
      {"m without length", Frame("m200000"), kMalformed},
      {"m address not hex", Frame("mzz,4"), kMalformed},
      {"m address beyond 32 bits", Frame("m123456789,4"), kMalformed},
      {"m of memory that is not there", Frame("m400000,4"), kNoMemory},
      {"M without data", Frame("M200000,1"), kMalformed},
      {"M length and data disagree", Frame("M200000,2:12"), kMalformed},
      {"M data not hex", Frame("M200000,1:zz"), kMalformed},
      {"M to memory that is not there", Frame("M400000,1:00"), kNoMemory},
      {"M running past the top of memory", Frame("Mffffffff,2:0000"), kNoMemory},
      {"X length and data disagree", Frame("X200000,2:a"), kMalformed},
      {"X ends inside an escape", Frame("X200000,1:}"), kMalformed},
      // Breakpoints and watchpoints.
      {"Z without arguments", Frame("Z0"), kMalformed},
      {"Z without kind", Frame("Z0,100000"), kMalformed},
      {"Z0 of a kind that is no instruction size", Frame("Z0,100000,8"), kOutOfRange},
      {"Z1 of a kind that is no instruction size", Frame("Z1,100000,1"), kOutOfRange},
      {"Z0 where the target has no memory", Frame("Z0,400000,4"), kOutOfRange},
      {"Z of an unknown type", Frame("Z9,100000,4"), kUnsupported},
      {"Z2 of no bytes", Frame("Z2,200000,0"), kOutOfRange},
      {"Z3 running past the top of memory", Frame("Z3,fffffffe,4"), kOutOfRange},
      // Running.
      {"c to an address that is not hex", Frame("cxyz"), kMalformed},
      {"C with a signal that is not hex", Frame("Cq"), kMalformed},
      {"S with a bad address", Frame("S05;zz"), kMalformed},
      {"vCont with an unknown action", Frame("vCont;x"), kMalformed},
      {"vCont stop action of non-stop mode", Frame("vCont;t"), kMalformed},
      {"unknown v packet", Frame("vFile:open:x"), kUnsupported},
      // Queries.
      {"qRcmd not hex", Frame("qRcmd,zz"), kMalformed},
      {"qRcmd odd length", Frame("qRcmd,616"), kMalformed},
      {"qXfer of another annex", Frame("qXfer:features:read:other.xml:0,100"), Answer("E00")},
      {"qXfer without range", Frame("qXfer:features:read:target.xml"), kMalformed},
      {"qXfer of another object", Frame("qXfer:memory-map:read::0,100"), kUnsupported},
  };
}

TEST(MalformedPackets, EachGetsItsAnswerAndTheServerServesOn) {
  for (const Row &row : rows()) {
    // A fresh target for each row keeps one row's effects from hiding or causing a failure in the
    // next.
    FakeTarget target;
    const std::vector<std::uint8_t> ramBefore = target.ram;
    const auto run = Serve(target, {row.input, "$?#3f"});
    // The second chunk must draw the plain stop reply whatever came first. This shows that the bad
    // input left no half-read packet behind and did not end the session.
    EXPECT_EQ(run.sent, row.expected + Answer("T05thread:1;")) << row.what;
    EXPECT_EQ(run.end, gdb::SessionEnd::Disconnected) << row.what;
    EXPECT_EQ(target.ram, ramBefore) << row.what << ": memory changed";
    EXPECT_TRUE(target.breakpoints.empty() && target.watchpoints.empty()) << row.what;
    // The fake logs runs, steps, breakpoint changes and board commands in calls, so an empty list
    // means that the packet was refused before it had any effect.
    EXPECT_TRUE(target.calls.empty()) << row.what << ": the core ran or the board changed";
  }
}

TEST(MalformedPackets, ABadChecksumIsAnsweredAndTheResentPacketServed) {
  FakeTarget target;
  const auto run = Serve(target, {"$?#00", "$?#3f"});
  // The bad packet earns a '-' and no '+', and it is not carried out, so the stop reply comes
  // once.
  EXPECT_EQ(run.sent, "-" + Answer("T05thread:1;"));
}

TEST(MalformedPackets, ThePacketSplitAcrossReadsIsOnePacket) {
  FakeTarget target;
  // Each chunk is a receive call of its own, so even the two checksum digits arrive apart. The
  // parser has to keep its state between reads.
  const auto run = Serve(target, {"$", "?", "#", "3", "f"});
  EXPECT_EQ(run.sent, Answer("T05thread:1;"));
}

TEST(MalformedPackets, ChecksumsOfTheHelperMatchTheProtocolsExamples) {
  // Worked out by hand: '?' is 0x3f; "OK" is 0x4f + 0x4b.
  EXPECT_EQ(Frame("?"), "$?#3f");
  // 0x4f + 0x4b is 0x9a; for "E01" the sum is 0x45 + 0x30 + 0x31 = 0xa6.
  EXPECT_EQ(Frame("OK"), "$OK#9a");
  EXPECT_EQ(Frame("E01"), "$E01#a6");
}

}  // namespace
