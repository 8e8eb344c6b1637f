// Correct packet sequences against the fake target: what reaches the target
// and the bytes that go back, checked against the protocol's layouts.
#include <gtest/gtest.h>

#include <regex>

#include "application.h"
#include "graphics.h"
#include "gdb_test_support.h"
#include "lcd_decode.h"
#include "rsp_framing.h"
#include "stop_reply.h"

namespace {

using gdb::Fault;
using gdb::StopCause;
using gdb::StopEvent;
using gdb::WatchKind;

// Signal 5 is SIGTRAP. The same reply stands for a core halted from the start and for a completed
// step.
const std::string kHalted = Answer("T05thread:1;");

// Register i holds the bytes 4i .. 4i+3 in memory order, so the g reply is
// the byte sequence 00 01 02 ... 43 only if each register goes out
// little-endian and in the order r0-r15, CPSR.
void fillRegisters(FakeTarget &target) {
  for (unsigned i = 0; i < gdb::kRegisterCount; ++i) {
    // Register 1 gets 0x07060504, for example, which goes out as 04050607.
    target.registers[i] = 0x03020100U + 0x04040404U * i;
  }
}

// The hex digits of the bytes 0, 1, 2 and so on. A count of 68 covers 17 registers of 4 bytes and
// ends in 43.
std::string byteSequence(unsigned count) {
  std::string hex;
  char digits[3];
  for (unsigned i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", i);
    hex += digits;
  }
  return hex;
}

// Offsets in qXfer packets are hexadecimal without a prefix, so 64 becomes "40".
std::string hexNumber(std::size_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%zx", value);
  return text;
}

// The command travels in hex: "lcd" becomes qRcmd,6c6364.
std::string monitorPacket(const std::string &command) { return Frame("qRcmd," + HexOf(command)); }

// The console text of a qRcmd's O packets, and its final reply.
std::pair<std::string, std::string> monitorOutput(const std::string &sent) {
  std::string text;
  std::string last;
  for (const std::string &payload : Payloads(sent)) {
    // The final "OK" starts with an 'O' too and has to be told apart, or it would be decoded as
    // console text.
    if (!payload.empty() && payload[0] == 'O' && payload != "OK") {
      text += TextOfHex(payload.substr(1));
    } else {
      // A later reply replaces an earlier one, so after several packets the last one is returned.
      last = payload;
    }
  }
  return {text, last};
}

TEST(Registers, GListsR0ToPcThenCpsrLittleEndian) {
  FakeTarget target;
  fillRegisters(target);
  EXPECT_EQ(Serve(target, {Frame("g")}).sent, Answer(byteSequence(68)));
}

TEST(Registers, GWritesEveryRegisterFromTheSameLayout) {
  FakeTarget target;
  EXPECT_EQ(Serve(target, {Frame("G" + byteSequence(68))}).sent, Answer("OK"));
  // A second target filled directly gives the expected values, so the check does not depend on the
  // g packet.
  FakeTarget expected;
  fillRegisters(expected);
  EXPECT_EQ(target.registers, expected.registers);
}

TEST(Registers, PAndPAddressPcAsFifteenAndCpsrAsTwentyFive) {
  FakeTarget target;
  target.registers[15] = 0x00100234;
  target.registers[gdb::kCpsrIndex] = 0x600000D3;
  // Register numbers are hexadecimal: f is 15 and 19 is 25. The CPSR has number 25 on the wire but
  // lies at kCpsrIndex in the target's array. Its value 0x600000D3 goes out as d3000060.
  EXPECT_EQ(Serve(target, {Frame("pf"), Frame("p19")}).sent, Answer("34021000") + Answer("d3000060"));
  EXPECT_EQ(Serve(target, {Frame("P19=1f000080"), Frame("Pd=fc0f2000")}).sent, Answer("OK") + Answer("OK"));
  EXPECT_EQ(target.registers[gdb::kCpsrIndex], 0x8000001FU);
  EXPECT_EQ(target.registers[13], 0x00200FFCU);
}

TEST(Memory, MAndMWriteAndReadBackTheBytesInOrder) {
  FakeTarget target;
  // The read starts one byte before the written range and ends one byte after it. The zeros at
  // both ends show that the write did not spill over.
  EXPECT_EQ(Serve(target, {Frame("M200010,4:01020304"), Frame("m20000f,6")}).sent,
            Answer("OK") + Answer("000102030400"));
  EXPECT_EQ(target.ram[0x10], 0x01);
  EXPECT_EQ(target.ram[0x13], 0x04);
}

TEST(Memory, XTakesEscapedBinary) {
  FakeTarget target;
  // '#', '$', '}' and '*' travel escaped; 0x41 plain.
  const std::string data = std::string("}\x03}\x04}]}\x0a") + "A";
  // An escaped byte is '}' followed by the byte XOR 0x20, so 0x03 stands for '#' (0x23) and ']'
  // for '}' (0x7d). The length 5 counts the bytes after unescaping, not the nine sent. The "A" is
  // a literal of its own because "\x0aA" would be read as one hex escape. A write of no bytes must
  // be answered with OK as well.
  EXPECT_EQ(Serve(target, {Frame("X200004,0:"), Frame("X200004,5:" + data), Frame("m200004,5")}).sent,
            Answer("OK") + Answer("OK") + Answer("23247d2a41"));
}

TEST(Memory, EachReadReachesTheTargetAsExactlyTheRangeAsked) {
  // Peripheral registers that clear on read must be read only where the
  // user points: no read-ahead, no cache, the same word twice read twice.
  FakeTarget target;
  const auto run = Serve(target, {Frame("mfffff44c,4"), Frame("mfffff44c,4"), Frame("m200ffc,8")});
  // The first read returns 0x00000104 and clears the register, so the second returns zero. The
  // last one asks for 8 bytes, but the RAM ends at 0x201000 and only 4 come back.
  EXPECT_EQ(run.sent, Answer("04010000") + Answer("00000000") + Answer("00000000"));
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {0xFFFFF44C, 4}, {0xFFFFF44C, 4}, {0x00200FFC, 8}};
  // The target was still asked for all 8 bytes at 0x200FFC; the reply is short because of what the
  // target could give.
  EXPECT_EQ(target.reads, expected);
}

TEST(Memory, ALongReadIsCutToWhatAPacketHoldsAndStopsAtTheTopOfMemory) {
  FakeTarget target;
  const auto run = Serve(target, {Frame("m200000,ffff"), Frame("mfffffffe,10")});
  const auto payloads = Payloads(run.sent);
  ASSERT_EQ(payloads.size(), 2U);
  EXPECT_LE(payloads[0].size(), gdb::kMaxPayload);
  EXPECT_EQ(payloads[0], std::string(payloads[0].size(), '0'));
  ASSERT_EQ(target.reads.size(), 2U);
  // Each byte takes two hex digits, so a packet holds at most half its payload size in memory
  // bytes.
  EXPECT_LE(target.reads[0].second * 2, gdb::kMaxPayload);
  // The fake's RAM ends after 4 KB: the reply is what could be read.
  EXPECT_EQ(payloads[0].size(), 2U * FakeTarget::kAreaSize);
  // From 0xFFFFFFFE only two bytes remain below the end of the 32-bit address space. The length is
  // cut before the target is asked, so the address cannot wrap to 0.
  EXPECT_EQ(target.reads[1], std::make_pair(0xFFFFFFFEU, 2U));
}

TEST(Breakpoints, ZInsertsAndZRemovesAndLeftoversGoWithTheDebugger) {
  FakeTarget target;
  // Kind 3 is a Thumb BL pair, which gdb counts as one 32-bit instruction.
  const auto run = Serve(target, {Frame("Z0,100010,4"), Frame("Z1,100020,2"), Frame("Z0,100030,3;X3,220027"),
                                  Frame("z0,100010,4"), Frame("Z0,100020,2")});
  // Both Z0 and Z1 lead to the same kind of breakpoint in the target, and the condition behind the
  // ';' does not keep the insertion from being accepted.
  EXPECT_EQ(run.sent, Answer("OK") + Answer("OK") + Answer("OK") + Answer("OK") + Answer("OK"));
  const std::vector<std::string> expected = {"break+ 100010", "break+ 100020", "break+ 100030", "break- 100010",
                                             "break+ 100020",
                                             // the debugger hung up: what it left in goes
                                             "break- 100020", "break- 100030"};
  // 100020 was inserted twice, by Z1 and then by Z0, but it is taken out once at the end. 100010
  // was removed on request and is not removed again.
  EXPECT_EQ(target.calls, expected);
  EXPECT_TRUE(target.breakpoints.empty());
}

TEST(Watchpoints, Z2Z3Z4WatchWritesReadsAndBothAndGoWithTheDebugger) {
  FakeTarget target;
  const auto run = Serve(target, {Frame("Z2,200010,4"), Frame("Z3,200014,2"), Frame("Z4,200018,1"),
                                  Frame("z3,200014,2")});
  EXPECT_EQ(run.sent, Answer("OK") + Answer("OK") + Answer("OK") + Answer("OK"));
  const std::vector<std::string> expected = {"watch+ write 200010 4", "watch+ read 200014 2",
                                             "watch+ access 200018 1", "watch- read 200014 2",
                                             "watch- write 200010 4", "watch- access 200018 1"};
  // The read watchpoint went with its own z3, so the hang-up takes out only the write and the
  // access ones.
  EXPECT_EQ(target.calls, expected);
}

TEST(Running, ContinueRunsToTheBreakpoint) {
  FakeTarget target;
  const auto run = Serve(target, {Frame("Z0,100010,4"), Frame("c"), Frame("pf")});
  EXPECT_EQ(run.sent, Answer("OK") + Answer("T05swbreak:;thread:1;") + Answer("10001000"));
}

TEST(Running, ContinueAndStepFromAGivenAddress) {
  FakeTarget target;
  // Put straight into the target, so the session knows nothing of this breakpoint and the run must
  // still stop at it.
  target.breakpoints.insert(0x00100108);
  const auto run = Serve(target, {Frame("c100100"), Frame("s200000"), Frame("pf")});
  // The run goes from 0x100100 to 0x100108. The step starts at 0x200000 and ends at 0x200004,
  // which reads as 04002000.
  EXPECT_EQ(run.sent, Answer("T05swbreak:;thread:1;") + kHalted + Answer("04002000"));
}

TEST(Running, StepMovesOneInstructionInArmAndInThumbState) {
  FakeTarget target;
  Serve(target, {Frame("s")});
  EXPECT_EQ(target.registers[15], FakeTarget::kFlashBase + 4);
  // Bit 5 of the CPSR is the Thumb state, where the fake steps 2 bytes and not 4.
  target.registers[gdb::kCpsrIndex] |= 1U << 5;
  const auto run = Serve(target, {Frame("vCont;s:1;c"), Frame("S05")});
  EXPECT_EQ(run.sent, kHalted + kHalted);
  // One ARM step of 4 and two Thumb steps of 2 make 8. The action given for thread 1 is the one
  // used, and the 'c' behind it starts no run.
  EXPECT_EQ(target.registers[15], FakeTarget::kFlashBase + 8);
  const std::vector<std::string> expected = {"step", "step", "step"};
  EXPECT_EQ(target.calls, expected);
}

TEST(Running, CtrlCStopsTheRunAndWhatCameMeanwhileIsAnsweredAfter) {
  FakeTarget target;
  // Ctrl-C with a packet behind it, while the core runs.
  const auto run = Serve(target, {Frame("c"), WhileRunning(std::string("\x03") + Frame("?"))});
  // Signal 2 is SIGINT. The '?' that came during the run is kept and answered only after the stop
  // reply.
  EXPECT_EQ(run.sent, Answer("T02thread:1;") + Answer("T02thread:1;"));
  EXPECT_GT(target.registers[15], FakeTarget::kFlashBase);
  EXPECT_EQ(target.calls, std::vector<std::string>{"run"});
}

// gdb sends the Ctrl-C right behind the continue; both may come in one read.
TEST(Running, CtrlCInTheSameReadAsTheContinueStopsTheRun) {
  FakeTarget target;
  // The Ctrl-C is already among the bytes received with the continue. The next chunk is not handed
  // to a poll, so a run that looked only at the channel would not notice the stop request.
  const auto run = Serve(target, {Frame("vCont;c") + "\x03", Frame("?")});
  EXPECT_EQ(run.sent, Answer("T02thread:1;") + Answer("T02thread:1;"));
  EXPECT_EQ(target.calls, std::vector<std::string>{"run"});
}

TEST(Running, VContOffersAndTakesContinueAndStep) {
  FakeTarget target;
  // Three default stop events, which are reported with signal 2. They end each run or step without
  // a breakpoint.
  target.scriptedStops = {{}, {}, {}};
  const auto run = Serve(target, {Frame("vCont?"), Frame("vCont;c"), Frame("vCont;C05:1"), Frame("vCont;S05")});
  EXPECT_EQ(run.sent, Answer("vCont;c;C;s;S;r") + Answer("T02thread:1;") + Answer("T02thread:1;") +
                          Answer("T02thread:1;"));
  // C and S carry a signal number, but they reach the target as an ordinary run and an ordinary
  // step.
  const std::vector<std::string> expected = {"run", "run", "step"};
  EXPECT_EQ(target.calls, expected);
}

TEST(RangeStepping, StepsOverInterruptsUntilThePcLeavesTheRange) {
  FakeTarget target;
  const auto run = Serve(target, {Frame("vCont;r100000,100010:1;c"), Frame("pf")});
  EXPECT_EQ(run.sent, kHalted + Answer("10001000"));
  // The end of the range is exclusive: steps of 4 bytes from 0x100000 reach 0x100010 after four,
  // and there the stepping ends. The debugger gets one reply for all of them.
  EXPECT_EQ(target.calls, std::vector<std::string>(4, "step over"));
}

TEST(RangeStepping, ABreakpointInsideTheRangeStopsIt) {
  FakeTarget target;
  const auto run = Serve(target, {Frame("Z0,100008,2"), Frame("vCont;r100000,100010"), Frame("pf")});
  // Two steps lead to 0x100008, still inside the range. The breakpoint there ends the stepping
  // early and is reported as swbreak, not as a plain step.
  EXPECT_EQ(run.sent, Answer("OK") + Answer("T05swbreak:;thread:1;") + Answer("08001000"));
}

TEST(RangeStepping, CtrlCStopsALongRange) {
  FakeTarget target;
  const auto run = Serve(target, {Frame("vCont;r100000,200000"), WhileRunning("\x03")});
  EXPECT_EQ(run.sent, Answer("T02thread:1;"));
  // The channel is polled between the steps, so the Ctrl-C takes effect after the first one and
  // not at the end of a range of 1 MB.
  EXPECT_EQ(target.calls, std::vector<std::string>{"step over"});
}

TEST(RangeStepping, AStopOtherThanTheStepEndsIt) {
  FakeTarget target;
  target.scriptedStops = {{}, {StopCause::Watchpoint, WatchKind::Write, 0x00200010, {}, {}}};
  // The first stop becomes a completed step, so stepping goes on and meets the watchpoint stop
  // that follows.
  target.scriptedStops.front().cause = StopCause::Step;
  const auto run = Serve(target, {Frame("vCont;r100000,100010"), Frame("vCont;rzz,100010"), Frame("vCont;r100000")});
  EXPECT_EQ(run.sent, Answer("T05watch:200010;thread:1;") + Answer("E01") + Answer("E01"));
  // The two malformed ranges, one with a bad start and one without an end, take no step.
  EXPECT_EQ(target.calls, std::vector<std::string>(2, "step over"));
}

TEST(Running, AWatchpointStopNamesItsKindAndTheDataAddress) {
  const std::pair<WatchKind, std::string> rows[] = {
      {WatchKind::Write, "T05watch:200010;thread:1;"},
      {WatchKind::Read, "T05rwatch:200010;thread:1;"},
      {WatchKind::Access, "T05awatch:200010;thread:1;"}};
  for (const auto &[kind, reply] : rows) {
    FakeTarget target;
    // The address in the reply is that of the data watched, not the pc.
    target.scriptedStops.push_back({StopCause::Watchpoint, kind, 0x00200010, {}, {}});
    EXPECT_EQ(Serve(target, {Frame("c")}).sent, Answer(reply));
  }
}

TEST(Running, AFaultShowsItsReportInTheConsoleBeforeTheStop) {
  const std::string report = "undecoded access: read of 0xFFFF0000 (4 bytes)\npc 0x00100234 <main+12>";
  // The two digits are hexadecimal signals in gdb's own numbering: 04 is SIGILL, 0c SIGSYS, 0b
  // SIGSEGV and 0a SIGBUS. These can differ from the numbers of the system the test runs on.
  const std::pair<Fault, std::string> rows[] = {{Fault::UndefinedInstruction, "T04thread:1;"},
                                                {Fault::SoftwareInterrupt, "T0cthread:1;"},
                                                {Fault::Abort, "T0bthread:1;"},
                                                {Fault::BusError, "T0athread:1;"}};
  for (const auto &[fault, reply] : rows) {
    FakeTarget target;
    target.scriptedStops.push_back({StopCause::Fault, {}, 0, fault, report});
    // '?' repeats the stop, without the report.
    EXPECT_EQ(Serve(target, {Frame("c"), Frame("?")}).sent,
              "+" + Frame("O" + HexOf(report + "\n")) + Frame(reply) + Answer(reply));
  }
}

TEST(Running, ALongReportTravelsInSeveralConsolePackets) {
  FakeTarget target;
  std::string report;
  for (int i = 0; i < 200; ++i) report += "branch target " + std::to_string(i) + ": 0x00100000\n";
  target.scriptedStops.push_back({StopCause::Fault, {}, 0, Fault::Abort, report});
  const auto payloads = Payloads(Serve(target, {Frame("c")}).sent);
  ASSERT_GT(payloads.size(), 2U);
  std::string text;
  // The last payload is the stop reply, so the loop leaves it out and joins the console text
  // before it.
  for (std::size_t i = 0; i + 1 < payloads.size(); ++i) {
    ASSERT_EQ(payloads[i][0], 'O');
    EXPECT_LE(payloads[i].size(), gdb::kMaxPayload);
    text += TextOfHex(payloads[i].substr(1));
  }
  // This report ends in a newline already, so none is added. Equality also shows that no byte is
  // lost or doubled where the packets split.
  EXPECT_EQ(text, report);
  EXPECT_EQ(payloads.back(), "T0bthread:1;");
}

TEST(Session, DetachKillAndHangUpEndIt) {
  FakeTarget target;
  auto run = Serve(target, {Frame("D"), Frame("?")});
  // The '?' behind the detach stays unanswered, because the session has ended by then.
  EXPECT_EQ(run.sent, Answer("OK"));
  EXPECT_EQ(run.end, gdb::SessionEnd::Detached);
  run = Serve(target, {Frame("D;1")});
  EXPECT_EQ(run.end, gdb::SessionEnd::Detached);
  run = Serve(target, {Frame("k"), Frame("?")});
  // k gets the acknowledgement alone, while vKill below is a packet with a reply.
  EXPECT_EQ(run.sent, "+");
  EXPECT_EQ(run.end, gdb::SessionEnd::Killed);
  run = Serve(target, {Frame("vKill;1")});
  EXPECT_EQ(run.sent, Answer("OK"));
  EXPECT_EQ(run.end, gdb::SessionEnd::Killed);
  EXPECT_EQ(Serve(target, {Frame("?")}).end, gdb::SessionEnd::Disconnected);
}

TEST(Session, NoAckModeDropsTheAcknowledgementsAfterItsOk) {
  FakeTarget target;
  const auto run = Serve(target, {Frame("QStartNoAckMode"), Frame("?"), "$?#00", "-", Frame("qC")});
  // The switch itself is still acknowledged. After it, the packet with the wrong checksum is
  // dropped without a '-', and the '-' from the debugger does not bring the last packet back.
  EXPECT_EQ(run.sent, Answer("OK") + Frame("T05thread:1;") + Frame("QC1"));
}

TEST(Session, ANackGetsTheLastPacketAgain) {
  FakeTarget target;
  const auto run = Serve(target, {Frame("?"), "-", "-"});
  // The repeated packet carries no '+', as no new packet was received.
  EXPECT_EQ(run.sent, kHalted + Frame("T05thread:1;") + Frame("T05thread:1;"));
}

TEST(Session, OneThreadAndNoSymbolsWanted) {
  FakeTarget target;
  const auto run = Serve(target, {Frame("Hg0"), Frame("Hc-1"), Frame("qC"), Frame("qfThreadInfo"),
                                  Frame("qsThreadInfo"), Frame("qAttached"), Frame("qSymbol::"), Frame("T1")});
  // The thread list comes in two parts: m1 names the only thread and l ends the list.
  EXPECT_EQ(run.sent, Answer("OK") + Answer("OK") + Answer("QC1") + Answer("m1") + Answer("l") + Answer("1") +
                          Answer("OK") + Answer("OK"));
}

TEST(Features, QSupportedOffersTheDescriptionAndThePacketSize) {
  FakeTarget target;
  const auto payloads = Payloads(Serve(target, {Frame("qSupported:multiprocess+;swbreak+;xmlRegisters=i386")}).sent);
  ASSERT_EQ(payloads.size(), 1U);
  // The size is in hexadecimal, 16384 bytes.
  EXPECT_NE(payloads[0].find("PacketSize=4000"), std::string::npos);
  EXPECT_NE(payloads[0].find("qXfer:features:read+"), std::string::npos);
  EXPECT_NE(payloads[0].find("swbreak+"), std::string::npos);
}

// A target that cannot go back in time is not offered as one that can,
// and bs and bc get the empty answer of a packet the server does not know.
TEST(Features, ReverseExecutionOnlyWhereTheTargetHasIt) {
  FakeTarget target;
  const auto payloads = Payloads(Serve(target, {Frame("qSupported"), Frame("bs"), Frame("bc")}).sent);
  ASSERT_EQ(payloads.size(), 3U);
  EXPECT_EQ(payloads[0].find("ReverseStep"), std::string::npos);
  EXPECT_EQ(payloads[1], "");
  EXPECT_EQ(payloads[2], "");
  // The fake has no history to run back through, so the reply for its beginning is made directly
  // from an event.
  gdb::StopEvent begin;
  begin.cause = gdb::StopCause::Step;
  begin.historyBegin = true;
  EXPECT_EQ(gdb::StopReplyPacket(begin), "T05replaylog:begin;thread:1;");
}

TEST(Features, TheDescriptionReadInPiecesIsTheArmCore) {
  FakeTarget target;
  std::string xml;
  // The limit ends the test if a server never marks a piece as the last one.
  for (int guard = 0; guard < 100; ++guard) {
    const auto payloads = Payloads(
        Serve(target, {Frame("qXfer:features:read:target.xml:" + hexNumber(xml.size()) + ",40")}).sent);
    ASSERT_EQ(payloads.size(), 1U);
    ASSERT_FALSE(payloads[0].empty());
    // The first character tells whether more follows (m) or this is the end (l). The rest is
    // escaped binary and must be unescaped before it counts towards the next offset.
    const auto data = gdb::UnescapeBinary(payloads[0].substr(1));
    ASSERT_TRUE(data.has_value());
    EXPECT_LE(data->size(), 0x40U);
    xml += *data;
    if (payloads[0][0] == 'l') break;
    ASSERT_EQ(payloads[0][0], 'm');
  }
  EXPECT_NE(xml.find("<architecture>arm</architecture>"), std::string::npos);
  EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.core\">"), std::string::npos);
  // The core registers in gdb's order, and the CPSR under number 25.
  std::string names;
  const std::regex reg("<reg name=\"([a-z0-9]+)\" bitsize=\"32\"");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), reg); it != std::sregex_iterator(); ++it) {
    names += (*it)[1].str() + " ";
  }
  EXPECT_EQ(names, "r0 r1 r2 r3 r4 r5 r6 r7 r8 r9 r10 r11 r12 sp lr pc cpsr ");
  EXPECT_NE(xml.find("name=\"cpsr\" bitsize=\"32\" regnum=\"25\""), std::string::npos);
  EXPECT_EQ(xml.substr(xml.size() - 10), "</target>\n");
  // An offset past the end is no error: it gets an empty last piece.
  EXPECT_EQ(Serve(target, {Frame("qXfer:features:read:target.xml:ffff,40")}).sent, Answer("l"));
}

TEST(Monitor, KeyTapsTheBoardAndRefusesWhatIsNoKey) {
  const std::tuple<std::string, std::string, std::vector<std::string>> rows[] = {
      {"key 42", "Key 42 is pressed and released as the core runs on.\n", {"key 42"}},
      {"key 71", "Key 71 is pressed and released as the core runs on.\n", {"key 71"}},
      {"key 99", "No key has the code 99.\n", {}},
      {"key 17", "No key has the code 17.\n", {}},
      {"key x", "usage: monitor key CODE (a key code in decimal, e.g. 42)\n", {}},
      {"key 4 2", "usage: monitor key CODE (a key code in decimal, e.g. 42)\n", {}},
      {"key", "usage: monitor key CODE (a key code in decimal, e.g. 42)\n", {}},
  };
  for (const auto &[command, output, calls] : rows) {
    FakeTarget target;
    const auto [text, reply] = monitorOutput(Serve(target, {monitorPacket(command)}).sent);
    EXPECT_EQ(text, output) << command;
    // Refused commands end in OK too; the reason is in the console text, and the calls show that
    // no key reached the board.
    EXPECT_EQ(reply, "OK") << command;
    EXPECT_EQ(target.calls, calls) << command;
  }
}

TEST(Monitor, ResetPowersUpOrWakesTheBoardAndStopsAtTheVector) {
  const std::tuple<std::string, std::vector<std::string>> rows[] = {
      {"reset", {"reset power"}}, {"reset power", {"reset power"}}, {"reset wake", {"reset wake"}},
      {"reset sideways", {}}, {"reset wake now", {}}};
  for (const auto &[command, calls] : rows) {
    FakeTarget target;
    // A pc away from the start and a fault as the last stop give the reset something to undo.
    target.registers[15] = 0x00100400;
    target.scriptedStops.push_back({StopCause::Fault, {}, 0, Fault::Abort, "abort"});
    const auto run = Serve(target, {Frame("c"), monitorPacket(command), Frame("?")});
    EXPECT_EQ(target.calls.size(), calls.size() + 1) << command;
    // The first call is the run that led to the fault, so the comparison starts behind it. The
    // size check before it keeps the range within the list.
    EXPECT_TRUE(std::equal(calls.begin(), calls.end(), target.calls.begin() + 1)) << command;
    // After a reset '?' no longer reports the fault from before it.
    const std::string last = Payloads(run.sent).back();
    // A reset command that is refused leaves the earlier fault in place, and '?' reports it again.
    EXPECT_EQ(last, calls.empty() ? "T0bthread:1;" : "T05thread:1;") << command;
  }
}

TEST(Monitor, LcdDrawsTheDisplayAsTheBenchToolDoes) {
  init();  // the game's start screen, drawn into LcdMemory by the display driver
  FakeTarget target;
  std::copy(std::begin(LcdMemory), std::end(LcdMemory), target.lcd.begin());
  const auto [text, reply] = monitorOutput(Serve(target, {monitorPacket("lcd")}).sent);
  // The expected picture is drawn from the same bytes by RenderLcd, so this checks that the
  // monitor passes it on whole. The text looked for next shows that the picture was not blank.
  EXPECT_EQ(text, RenderLcd(target.lcd));
  EXPECT_NE(text.find("text:   \"Number?\""), std::string::npos) << text;
  target.lcdOn = false;
  EXPECT_EQ(monitorOutput(Serve(target, {monitorPacket("lcd")}).sent).first,
            "The display is dark: the LCD controller or its supply is off.\n");
}

TEST(Monitor, TimePowerHelpAndUnknownCommands) {
  FakeTarget target;
  // Seven nanoseconds past the second: all nine decimals must appear, with their leading zeros.
  target.timeNs = 301'000'000'007ULL;
  EXPECT_EQ(monitorOutput(Serve(target, {monitorPacket("time")}).sent).first, "Virtual time: 301.000000007 s\n");
  EXPECT_EQ(monitorOutput(Serve(target, {monitorPacket("power")}).sent).first, "power report\n");
  // An empty command and one of blanks only are answered with the help text.
  for (const std::string command : {"help", "", "   "}) {
    const std::string help = monitorOutput(Serve(target, {monitorPacket(command)}).sent).first;
    for (const char *word : {"reset", "key", "lcd", "power", "time"}) {
      EXPECT_NE(help.find(std::string("monitor ") + word), std::string::npos) << word;
    }
  }
  const auto [text, reply] = monitorOutput(Serve(target, {monitorPacket("halt")}).sent);
  // The first 32 characters are this one line with its newline; what follows it is not compared.
  EXPECT_EQ(text.substr(0, 32), "Unknown monitor command \"halt\".\n");
  EXPECT_EQ(reply, "OK");
  // None of these commands runs the core or changes the board.
  EXPECT_TRUE(target.calls.empty());
}

}  // namespace
