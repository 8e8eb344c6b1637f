/*
 * Carries out firmware runs on the chip model and turns the way each one ends into a RunResult. A
 * test prepares the chip through setRecord and setKey, calls run or one of the runMain forms, then
 * reads the record, the trace and the idle count. All runs pass through run, whose session exists
 * only for that call. TheApplication, LcdMemory and System are globals shared by every board in
 * the process.
 */
#include "board_harness.h"

#include <cstdio>
#include <cstring>

#include "board.h"
#include "board_pins.h"
#include "graphics.h"
#include "keyboard_state.h"
#include "main.h"

std::ostream &operator<<(std::ostream &out, RunEnd end) {
  switch (end) {
    case RunEnd::CoreOffBackup: return out << "core off (backup mode)";
    case RunEnd::CoreOffOff: return out << "core off (off mode)";
    case RunEnd::Reset: return out << "chip reset";
    case RunEnd::Stalled: return out << "stalled";
  }
  return out;
}

std::string AccessText(const chip::Access &access) {
  char text[32];
  if (access.write) {
    // At most 19 characters and the terminator, well within the buffer.
    std::snprintf(text, sizeof text, "W %08X %08X", access.address, access.value);
  } else {
    std::snprintf(text, sizeof text, "R %08X", access.address);
  }
  return text;
}

Board::Board() { chip.setSupplyMillivolts(3000); }

void Board::startTrace() {
  trace.clear();
  // The callback holds this board's address, so the board must stay in place while tracing is on.
  chip.setTrace([this](const chip::Access &access) { trace.push_back(access); });
}

void Board::stopTrace() { chip.setTrace(nullptr); }

std::vector<std::pair<std::uint32_t, std::uint32_t>> Board::writes(
    const std::function<bool(std::uint32_t)> &keep) const {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const auto &access : trace) {
    // An empty keep lets every write through; calling it would throw.
    if (access.write && (!keep || keep(access.address))) out.emplace_back(access.address, access.value);
  }
  return out;
}

TMyApplication Board::record() const {
  TMyApplication record;
  // The cast is needed because backupRam() is not const; the chip is only read.
  std::memcpy(&record, const_cast<chip::Chip &>(chip).backupRam(), sizeof record);
  return record;
}

// Call this between runs: during one, the session overwrites the backup RAM from TheApplication
// before each access.
void Board::setRecord(const TMyApplication &record) {
  std::memcpy(chip.backupRam(), &record, sizeof record);
}

RunResult Board::run(const std::function<void()> &body, bool interruptsEnabled,
                     const std::function<void()> &idleHook,
                     const std::function<void(std::uint32_t)> &readHook,
                     const std::function<void()> &stepHook,
                     const host_chip::Session::AccessHook &accessHook) {
  // Loads TheApplication from backup RAM, so values a test put there directly are lost; use
  // setRecord.
  host_chip::Session session(chip, &TheApplication, sizeof TheApplication);
  session.setInterruptsEnabled(interruptsEnabled);
  if (idleHook) session.setIdleHook(idleHook);
  if (readHook) session.setReadHook(readHook);
  if (stepHook) session.setStepHook(stepHook);
  if (accessHook) session.setAccessHook(accessHook);
  RunResult result{RunEnd::Stalled, chip::ResetType::PowerUp, {}};
  try {
    body();
    // A body that returns keeps the end Stalled, so this text is what tells it from a real stall.
    result.stalled = "returned";
  } catch (const host_chip::CoreOff &off) {
    result.end = off.backupMode ? RunEnd::CoreOffBackup : RunEnd::CoreOffOff;
  } catch (const host_chip::ChipReset &reset) {
    result.end = RunEnd::Reset;
    result.resetType = reset.type;
  } catch (const host_chip::Stalled &stalled) {
    result.stalled = stalled.what();
  }
  m_idles = session.idles();
  return result;
}

RunResult Board::runMain(const std::function<void()> &idleHook) {
  return runMainStepped(nullptr, nullptr, idleHook);
}

RunResult Board::runMainStepped(const std::function<void()> &stepHook,
                                const host_chip::Session::AccessHook &accessHook,
                                const std::function<void()> &idleHook) {
  // Clears what an earlier run left in these globals. TheApplication needs no clearing, as run
  // reloads it from backup RAM.
  std::memset(LcdMemory, 0, sizeof LcdMemory);
  std::memset(&System, 0, sizeof System);
  return run(
      [] {
        LowLevelInit();
        RunFirmware();
      },
      true, idleHook, nullptr, stepHook, accessHook);
}

// The tens digit is the row and the units digit the column, both counted from 1: 43 connects
// kRowLine[3] with kColumnLine[2]. Neither digit may be 0.
void Board::setKey(int code, bool pressed) {
  const int row = code / 10;
  const int column = code % 10;
  chip.setSwitch(chip::PioC, pins::kRowLine[row - 1], chip::PioC, pins::kColumnLine[column - 1],
                 pressed);
}

TMyApplication ValidRecord() {
  // Fields not set below are zero.
  TMyApplication record{};
  record.Marker = kApplicationMarker;
  record.TargetNumber = 1234;
  record.userentry = 56;
  record.state = StateEntry;
  record.contrast = 9;
  return record;
}
