/*
 * Models a debugged ARM core and its board in plain host containers, so that a test can set up and
 * inspect the state directly. Breakpoint, watchpoint, run, reset and key requests leave strings in
 * one shared log, while memory reads go to a list of their own. A run takes a scripted stop first;
 * without one it moves the PC on and looks it up in the breakpoint set and in the map of prepared
 * stops. No instruction is decoded, so memory contents have no effect on where the PC goes.
 */
#include "fake_target.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr std::uint32_t kThumbBit = 1U << 5;
constexpr std::uint32_t kSupervisorMasked = 0xD3;  // SVC mode, IRQ and FIQ off, ARM state
constexpr auto kRunLimit = std::chrono::seconds(10);

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

std::string watchName(gdb::WatchKind kind) {
  return kind == gdb::WatchKind::Write ? "write" : kind == gdb::WatchKind::Read ? "read" : "access";
}

}  // namespace

FakeTarget::FakeTarget() : flash(kAreaSize, 0), ram(kAreaSize, 0) {
  // The reset logs "reset power"; clearing the log afterwards lets a test start with an empty one.
  reset(gdb::ResetKind::PowerUp);
  calls.clear();
}

std::uint32_t FakeTarget::readRegister(unsigned index) { return registers.at(index); }

void FakeTarget::writeRegister(unsigned index, std::uint32_t value) { registers.at(index) = value; }

std::uint8_t *FakeTarget::byteAt(std::uint32_t address) {
  // One unsigned compare checks both ends: an address below the base wraps round, so 0x000FFFFF -
  // 0x00100000 gives 0xFFFFFFFF, which is not below kAreaSize.
  if (address - kFlashBase < kAreaSize) return &flash[address - kFlashBase];
  if (address - kRamBase < kAreaSize) return &ram[address - kRamBase];
  return nullptr;
}

std::vector<std::uint8_t> FakeTarget::readMemory(std::uint32_t address, std::uint32_t length) {
  reads.emplace_back(address, length);
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::uint32_t at = address + i;
    if (at - kClearOnRead < 4) {
      out.push_back(static_cast<std::uint8_t>(clearOnReadWord >> (8 * (at - kClearOnRead))));
      // The word is cleared once its last requested byte has been taken; clearing earlier would
      // turn the rest of the same read into zeros. Reading only its first byte still clears all
      // four.
      if (at == kClearOnRead + 3 || i + 1 == length) clearOnReadWord = 0;
      continue;
    }
    const std::uint8_t *byte = byteAt(at);
    // A read that runs out of the known areas returns the bytes before the gap, or nothing if it
    // starts outside them.
    if (byte == nullptr) break;
    out.push_back(*byte);
  }
  return out;
}

bool FakeTarget::writeMemory(std::uint32_t address, const std::vector<std::uint8_t> &bytes) {
  // The whole range is checked before a byte is stored, so a refused write changes nothing.
  for (std::uint32_t i = 0; i < bytes.size(); ++i) {
    if (byteAt(address + i) == nullptr) return false;
  }
  for (std::uint32_t i = 0; i < bytes.size(); ++i) {
    if (std::uint8_t *byte = byteAt(address + i)) *byte = bytes[i];
  }
  return true;
}

bool FakeTarget::insertBreakpoint(std::uint32_t address) {
  if (byteAt(address) == nullptr) return false;
  calls.push_back("break+ " + hex(address));
  breakpoints.insert(address);
  return true;
}

bool FakeTarget::removeBreakpoint(std::uint32_t address) {
  calls.push_back("break- " + hex(address));
  breakpoints.erase(address);
  return true;
}

bool FakeTarget::insertWatchpoint(gdb::WatchKind kind, std::uint32_t address, std::uint32_t length) {
  calls.push_back("watch+ " + watchName(kind) + " " + hex(address) + " " + std::to_string(length));
  // Only recorded: run() does not look at this set, so a watchpoint stop has to come from
  // scriptedStops or stopsAt.
  watchpoints.insert({kind, address, length});
  return true;
}

bool FakeTarget::removeWatchpoint(gdb::WatchKind kind, std::uint32_t address, std::uint32_t length) {
  calls.push_back("watch- " + watchName(kind) + " " + hex(address) + " " + std::to_string(length));
  watchpoints.erase({kind, address, length});
  return true;
}

gdb::StopEvent FakeTarget::run(gdb::RunMode mode, const gdb::StopRequested &stopRequested) {
  const bool singleStep = mode != gdb::RunMode::Continue;
  calls.push_back(mode == gdb::RunMode::Continue ? "run" : mode == gdb::RunMode::Step ? "step" : "step over");
  if (!scriptedStops.empty()) {
    gdb::StopEvent stop = scriptedStops.front();
    scriptedStops.pop_front();
    return stop;
  }
  const std::uint32_t size = (registers[gdb::kCpsrIndex] & kThumbBit) != 0 ? 2 : 4;
  if (singleStep) {
    registers[15] += size;
    return {gdb::StopCause::Step, {}, 0, {}, {}};
  }
  const auto limit = std::chrono::steady_clock::now() + kRunLimit;
  for (;;) {
    registers[15] += size;
    timeNs += 1000;
    // The PC has already moved here, so a run that starts on a breakpoint leaves it instead of
    // stopping at once. A breakpoint wins over a prepared stop at the same address, and both win
    // over a stop request.
    if (breakpoints.count(registers[15]) != 0) return {gdb::StopCause::Breakpoint, {}, 0, {}, {}};
    if (const auto stop = stopsAt.find(registers[15]); stop != stopsAt.end()) return stop->second;
    if (stopRequested()) return {gdb::StopCause::Interrupt, {}, 0, {}, {}};
    if (std::chrono::steady_clock::now() > limit) {
      return {gdb::StopCause::Fault, {}, 0, gdb::Fault::Abort, "fake target: run limit reached"};
    }
  }
}

void FakeTarget::reset(gdb::ResetKind kind) {
  calls.push_back(kind == gdb::ResetKind::PowerUp ? "reset power" : "reset wake");
  registers.fill(0);
  registers[15] = kFlashBase;
  registers[gdb::kCpsrIndex] = kSupervisorMasked;
}

bool FakeTarget::tapKey(unsigned code) {
  const unsigned row = code / 10;
  const unsigned column = code % 10;
  const bool isKey = row >= 1 && row <= 7 && column >= 1 && column <= (row <= 2 ? 6U : 5U);
  if (isKey) calls.push_back("key " + std::to_string(code));
  return isKey;
}
