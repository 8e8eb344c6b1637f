// The packets the server answers. Errors: E01 a packet that does not parse,
// E02 an argument out of range (register, breakpoint kind), E0e memory that
// cannot be accessed. A packet the server does not know gets the empty
// reply, which tells gdb that it is not supported.
#include <algorithm>
#include <string_view>

#include "gdb_session.h"
#include "hex.h"
#include "monitor_commands.h"
#include "stop_reply.h"
#include "target_description.h"

namespace gdb {

namespace {

const std::string kMalformed = "E01";
const std::string kOutOfRange = "E02";
const std::string kNoMemory = "E0e";
const std::string kOk = "OK";
// m replies carry two hex digits per byte.
constexpr std::uint32_t kMaxReadLength = (kMaxPayload - 16) / 2;

const std::string kSupported =
    "PacketSize=" + HexNumber(kMaxPayload) + ";qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+";

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "A,B" as two hex numbers.
bool parsePair(std::string_view text, std::uint32_t *first, std::uint32_t *second) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  const auto a = ParseHexNumber(text.substr(0, comma));
  const auto b = ParseHexNumber(text.substr(comma + 1));
  if (!a || !b) return false;
  *first = *a;
  *second = *b;
  return true;
}

bool rangeWraps(std::uint32_t address, std::uint32_t length) {
  return length != 0 && address + (length - 1) < address;
}

}  // namespace

std::optional<std::string> GdbSession::handlePacket(const std::string &packet) {
  if (packet.empty()) return std::string();
  const std::string args = packet.substr(1);
  if (packet == "bs" || packet == "bc") {
    if (!m_target.canReverse()) return std::string();
    m_lastStop = m_target.reverse(packet == "bs" ? RunMode::Step : RunMode::Continue);
    return reportStop();
  }
  switch (packet[0]) {
    case '?': return StopReplyPacket(m_lastStop);
    case 'g': return args.empty() ? handleReadRegisters() : kMalformed;
    case 'G': return handleWriteRegisters(args);
    case 'p': return handleReadRegister(args);
    case 'P': return handleWriteRegister(args);
    case 'm': return handleReadMemory(args);
    case 'M': return handleWriteMemory(args, false);
    case 'X': return handleWriteMemory(args, true);
    case 'Z':
    case 'z': return handleBreakWatch(packet);
    case 'c': return handleResume(args, false, false);
    case 's': return handleResume(args, true, false);
    case 'C': return handleResume(args, false, true);
    case 'S': return handleResume(args, true, true);
    case 'H': return kOk;  // one thread: every thread selection is it
    case 'T': return kOk;
    case 'D':
      m_end = SessionEnd::Detached;
      return kOk;
    case 'k':
      m_end = SessionEnd::Killed;
      return std::nullopt;
    case 'q':
    case 'Q': return handleQuery(packet);
    case 'v': return handleV(packet);
    default: return std::string();
  }
}

std::string GdbSession::handleQuery(const std::string &packet) {
  if (startsWith(packet, "qSupported")) return kSupported + (m_target.canReverse() ? ";ReverseStep+;ReverseContinue+" : "");
  if (packet == "QStartNoAckMode") {
    m_enterNoAck = true;  // after the OK, which is still acknowledged
    return kOk;
  }
  if (startsWith(packet, "qXfer:features:read:")) return handleFeatures(packet.substr(20));
  if (startsWith(packet, "qRcmd,")) return handleMonitor(packet.substr(6));
  if (packet == "qC") return "QC1";
  if (packet == "qAttached") return "1";
  if (packet == "qfThreadInfo") return "m1";
  if (packet == "qsThreadInfo") return "l";
  if (startsWith(packet, "qSymbol")) return kOk;
  return std::string();
}

std::string GdbSession::handleV(const std::string &packet) {
  if (packet == "vCont?") return "vCont;c;C;s;S;r";
  if (startsWith(packet, "vCont;")) return handleVCont(packet.substr(6));
  if (startsWith(packet, "vKill")) {
    m_end = SessionEnd::Killed;
    return kOk;
  }
  return std::string();
}

std::string GdbSession::handleReadRegisters() {
  std::string reply;
  for (unsigned r = 0; r < kRegisterCount; ++r) reply += HexWord(m_target.readRegister(r));
  return reply;
}

std::string GdbSession::handleWriteRegisters(const std::string &hex) {
  constexpr std::size_t kWordDigits = 8;
  if (hex.size() != kRegisterCount * kWordDigits) return kMalformed;
  std::array<std::uint32_t, kRegisterCount> values{};
  for (unsigned r = 0; r < kRegisterCount; ++r) {
    const auto value = ParseHexWord(std::string_view(hex).substr(r * kWordDigits, kWordDigits));
    if (!value) return kMalformed;
    values[r] = *value;
  }
  for (unsigned r = 0; r < kRegisterCount; ++r) m_target.writeRegister(r, values[r]);
  return kOk;
}

std::string GdbSession::handleReadRegister(const std::string &args) {
  const auto number = ParseHexNumber(args);
  if (!number) return kMalformed;
  const auto index = RegisterIndexOf(*number);
  if (!index) return kOutOfRange;
  return HexWord(m_target.readRegister(*index));
}

std::string GdbSession::handleWriteRegister(const std::string &args) {
  const std::size_t equals = args.find('=');
  if (equals == std::string::npos) return kMalformed;
  const auto number = ParseHexNumber(std::string_view(args).substr(0, equals));
  const auto value = ParseHexWord(std::string_view(args).substr(equals + 1));
  if (!number || !value) return kMalformed;
  const auto index = RegisterIndexOf(*number);
  if (!index) return kOutOfRange;
  m_target.writeRegister(*index, *value);
  return kOk;
}

std::string GdbSession::handleReadMemory(const std::string &args) {
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  if (!parsePair(args, &address, &length)) return kMalformed;
  length = std::min(length, kMaxReadLength);
  if (length == 0) return std::string();
  // A read running past 0xFFFFFFFF stops at the top of the address space.
  if (rangeWraps(address, length)) length = 0U - address;
  std::vector<std::uint8_t> bytes = m_target.readMemory(address, length);
  if (bytes.empty()) return kNoMemory;
  bytes.resize(std::min<std::size_t>(bytes.size(), length));
  return HexBytes(bytes);
}

std::string GdbSession::handleWriteMemory(const std::string &args, bool binary) {
  const std::size_t colon = args.find(':');
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  if (colon == std::string::npos || !parsePair(std::string_view(args).substr(0, colon), &address, &length)) {
    return kMalformed;
  }
  const std::string data = args.substr(colon + 1);
  std::vector<std::uint8_t> bytes;
  if (binary) {
    const auto raw = UnescapeBinary(data);
    if (!raw) return kMalformed;
    bytes.assign(raw->begin(), raw->end());
  } else {
    const auto parsed = ParseHexBytes(data);
    if (!parsed) return kMalformed;
    bytes = *parsed;
  }
  if (bytes.size() != length) return kMalformed;
  if (length == 0) return kOk;  // gdb probes X support with an empty write
  if (rangeWraps(address, length)) return kNoMemory;
  return m_target.writeMemory(address, bytes) ? kOk : kNoMemory;
}

// Z/z TYPE,ADDR,KIND. Types 0 and 1 are breakpoints (the core matches the
// address, so a breakpoint in flash needs no write); KIND is the
// instruction size: 2 Thumb, 3 a Thumb BL pair (gdb's name for a 32-bit
// Thumb instruction), 4 ARM. Types 2, 3 and 4 watch KIND bytes for writes,
// reads and either.
std::string GdbSession::handleBreakWatch(const std::string &packet) {
  const bool insert = packet[0] == 'Z';
  if (packet.size() < 3 || packet[2] != ',') return kMalformed;
  const char type = packet[1];
  std::uint32_t address = 0;
  std::uint32_t kind = 0;
  // Conditions and commands (";X...") are gdb's own business here.
  const std::string args = packet.substr(3, packet.find(';') == std::string::npos ? std::string::npos
                                                                                   : packet.find(';') - 3);
  if (type < '0' || type > '4') return std::string();
  if (!parsePair(args, &address, &kind)) return kMalformed;
  if (type == '0' || type == '1') {
    if (kind < 2 || kind > 4) return kOutOfRange;
    const bool done = insert ? m_target.insertBreakpoint(address) : m_target.removeBreakpoint(address);
    if (done && insert) m_breakpoints.insert(address);
    if (done && !insert) m_breakpoints.erase(address);
    return done ? kOk : kOutOfRange;
  }
  if (kind == 0 || rangeWraps(address, kind)) return kOutOfRange;
  const WatchKind watch = type == '2' ? WatchKind::Write : type == '3' ? WatchKind::Read : WatchKind::Access;
  const bool done =
      insert ? m_target.insertWatchpoint(watch, address, kind) : m_target.removeWatchpoint(watch, address, kind);
  const Watch entry{watch, address, kind};
  if (done && insert) m_watchpoints.insert(entry);
  if (done && !insert) m_watchpoints.erase(entry);
  return done ? kOk : kOutOfRange;
}

// c [ADDR], s [ADDR], C SIG[;ADDR], S SIG[;ADDR]. A board has no signals to
// deliver: SIG is read and dropped.
std::string GdbSession::handleResume(const std::string &args, bool step, bool withSignal) {
  std::string_view rest = args;
  if (withSignal) {
    const std::size_t semicolon = rest.find(';');
    if (!ParseHexNumber(rest.substr(0, semicolon))) return kMalformed;
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
  }
  if (!rest.empty()) {
    const auto address = ParseHexNumber(rest);
    if (!address) return kMalformed;
    m_target.writeRegister(15, *address);
  }
  return runTarget(step ? RunMode::Step : RunMode::Continue);
}

// vCont;ACTION[:THREAD];... The first action names what the one thread
// does: c, C SIG, s, S SIG, or r START,END (step while in the range).
std::string GdbSession::handleVCont(const std::string &actions) {
  const std::string_view first = std::string_view(actions).substr(0, actions.find(';'));
  const std::string_view action = first.substr(0, first.find(':'));
  if (action == "c") return runTarget(RunMode::Continue);
  if (action == "s") return runTarget(RunMode::Step);
  if (action.size() == 3 && (action[0] == 'C' || action[0] == 'S') && ParseHexNumber(action.substr(1))) {
    return runTarget(action[0] == 'S' ? RunMode::Step : RunMode::Continue);
  }
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  if (!action.empty() && action[0] == 'r' && parsePair(action.substr(1), &start, &end)) return rangeStep(start, end);
  return kMalformed;
}

std::string GdbSession::handleMonitor(const std::string &hexCommand) {
  const auto command = ParseHexText(hexCommand);
  if (!command) return kMalformed;
  const MonitorResult result = RunMonitorCommand(m_board, *command);
  if (result.resetDone) m_lastStop = kHaltedStop;
  sendConsole(result.output);
  return kOk;
}

// qXfer:features:read:ANNEX:OFFSET,LENGTH
std::string GdbSession::handleFeatures(const std::string &annex) {
  const std::size_t colon = annex.find(':');
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  if (colon == std::string::npos || !parsePair(std::string_view(annex).substr(colon + 1), &offset, &length)) {
    return kMalformed;
  }
  if (annex.substr(0, colon) != "target.xml") return "E00";
  const std::string &xml = TargetDescriptionXml();
  if (offset >= xml.size()) return "l";
  // Escaping may double the data: half a packet always fits.
  const std::size_t take = std::min<std::size_t>({length, xml.size() - offset, kMaxPayload / 2});
  const bool last = offset + take >= xml.size();
  return (last ? "l" : "m") + EscapeBinary(xml.substr(offset, take));
}

}  // namespace gdb
