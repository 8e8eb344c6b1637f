// Any bytes from a debugger: the session never crashes or hangs, and all it
// sends back are acknowledgements and well-framed packets with right
// checksums.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gdb_session.h"

namespace {

// Builds debugger traffic out of the fuzz input, runs a gdb::GdbSession on it against a small
// in-memory board, and then checks the framing of the replies. Channel serves the traffic until it
// runs out, while Target answers register, memory and run requests from its own arrays. Everything
// the session sends collects in Channel::sent, which is examined only after session.run() has
// returned.
class Target : public gdb::DebugTarget, public gdb::BoardMonitor {
 public:
  std::uint32_t readRegister(unsigned index) override { return m_registers.at(index); }
  void writeRegister(unsigned index, std::uint32_t value) override { m_registers.at(index) = value; }
  std::vector<std::uint8_t> readMemory(std::uint32_t address, std::uint32_t length) override {
    // The subtraction is unsigned, so an address below kBase wraps to a huge value and this one
    // test rejects both sides: 0x001FFFFF gives 0xFFFFFFFF.
    if (address - kBase >= m_ram.size()) return {};
    const std::size_t offset = address - kBase;
    // A read that runs past the end is cut short, not refused: 32 bytes at 0x002000F0 return the
    // last 16.
    const std::size_t n = std::min<std::size_t>(length, m_ram.size() - offset);
    return {m_ram.begin() + static_cast<long>(offset), m_ram.begin() + static_cast<long>(offset + n)};
  }
  bool writeMemory(std::uint32_t address, const std::vector<std::uint8_t> &bytes) override {
    // Unlike a read, a write is all or nothing. The first test must come first, as it keeps the
    // size left over from wrapping below zero.
    if (address - kBase >= m_ram.size() || bytes.size() > m_ram.size() - (address - kBase)) return false;
    std::copy(bytes.begin(), bytes.end(), m_ram.begin() + static_cast<long>(address - kBase));
    return true;
  }
  bool insertBreakpoint(std::uint32_t) override { return true; }
  bool removeBreakpoint(std::uint32_t) override { return true; }
  bool insertWatchpoint(gdb::WatchKind, std::uint32_t, std::uint32_t) override { return true; }
  bool removeWatchpoint(gdb::WatchKind, std::uint32_t, std::uint32_t) override { return true; }
  gdb::StopEvent run(gdb::RunMode mode, const gdb::StopRequested &stopRequested) override {
    // Each run moves register 15 on by 4 and returns at once, with a step, interrupt or fault, so
    // a continue cannot loop here.
    m_registers[15] += 4;
    if (mode != gdb::RunMode::Continue) return {gdb::StopCause::Step, {}, 0, {}, {}};
    if (stopRequested()) return {gdb::StopCause::Interrupt, {}, 0, {}, {}};
    return {gdb::StopCause::Fault, {}, 0, gdb::Fault::Abort, "abort at " + std::to_string(m_registers[15])};
  }
  void reset(gdb::ResetKind) override { m_registers.fill(0); }
  bool tapKey(unsigned code) override { return code == 42; }
  bool displayOn() const override { return true; }
  gdb::LcdImage displayMemory() const override { return {0x5555, 0xAAAA}; }
  std::string powerReport() const override { return "report\n"; }
  std::uint64_t virtualTimeNs() const override { return 12345; }

 private:
  static constexpr std::uint32_t kBase = 0x00200000;
  std::array<std::uint32_t, gdb::kRegisterCount> m_registers{};
  std::vector<std::uint8_t> m_ram = std::vector<std::uint8_t>(256, 0);
};

// The input is lines: a line starting with '!' goes out as it is (noise,
// broken frames, Ctrl-C), any other line as a packet with the right
// checksum, so that the fuzzer reaches the commands behind the framing.
std::string debuggerBytes(const std::uint8_t *data, std::size_t size) {
  std::string out;
  const std::string input(reinterpret_cast<const char *>(data), size);
  std::size_t at = 0;
  // With <= the text after the last newline counts as a line even when empty, so empty input still
  // yields one packet, "$#00".
  while (at <= input.size()) {
    std::size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(at, end - at);
    if (!line.empty() && line[0] == '!') {
      out += line.substr(1);
    } else {
      unsigned sum = 0;
      // The cast keeps bytes from 0x80 up positive in the sum; the line "g" becomes "$g#67".
      for (const char c : line) sum += static_cast<unsigned char>(c);
      const char digits[] = "0123456789abcdef";
      out += "$" + line + "#" + digits[(sum >> 4) & 0xF] + digits[sum & 0xF];
    }
    at = end + 1;
  }
  return out;
}

// Hands the bytes over in chunks of 1-64 bytes, to blocking reads and to
// the polls of a running target alike.
class Channel : public gdb::Channel {
 public:
  explicit Channel(std::string bytes) : m_bytes(std::move(bytes)) {}
  long receive(std::uint8_t *buffer, std::size_t size, int) override {
    // m_at never moves back, so once the input is used up every later call returns -1 too.
    if (m_at >= m_bytes.size()) return -1;
    // The chunk size follows from the position alone, so an input replays identically; given
    // enough room, the reads take 1, 2, 4, 8 bytes and so on up to 64.
    const std::size_t chunk = std::min<std::size_t>({m_at % 64 + 1, size, m_bytes.size() - m_at});
    std::memcpy(buffer, m_bytes.data() + m_at, chunk);
    m_at += chunk;
    return static_cast<long>(chunk);
  }
  bool send(const std::string &bytes) override {
    sent += bytes;
    return true;
  }
  std::string sent;

 private:
  std::string m_bytes;
  std::size_t m_at = 0;
};

// Upper-case digits give -1, so a reply whose checksum uses them fails the check.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void checkWellFramed(const std::string &sent) {
  std::size_t at = 0;
  while (at < sent.size()) {
    if (sent[at] == '+' || sent[at] == '-') {
      ++at;
      continue;
    }
    if (sent[at] != '$') __builtin_trap();
    const std::size_t hash = sent.find('#', at);
    // Both checksum digits must be present before they are read below. In "$OK#9a" the hash is at
    // 3 and the size is 6, which just passes.
    if (hash == std::string::npos || hash + 3 > sent.size()) __builtin_trap();
    unsigned sum = 0;
    for (std::size_t i = at + 1; i < hash; ++i) {
      if (sent[i] == '$') __builtin_trap();
      sum += static_cast<unsigned char>(sent[i]);
    }
    const int high = hexValue(sent[hash + 1]);
    const int low = hexValue(sent[hash + 2]);
    // The sign tests come before the cast; for "OK" the sum is 79 + 75 = 154, or 0x9a.
    if (high < 0 || low < 0 || static_cast<unsigned>(high * 16 + low) != sum % 256) __builtin_trap();
    at = hash + 3;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Target target;
  Channel channel(debuggerBytes(data, size));
  gdb::GdbSession session(target, target, channel);
  session.run();
  checkWellFramed(channel.sent);
  return 0;
}
