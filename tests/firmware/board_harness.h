// A board on the host: the chip model, the firmware's access layer bound to
// it, and helpers to run the firmware from a reset and read what it did.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "application.h"
#include "chip.h"
#include "host_chip.h"

// How a run of code that never returns on the board ended.
enum class RunEnd { CoreOffBackup, CoreOffOff, Reset, Stalled };
std::ostream &operator<<(std::ostream &out, RunEnd end);

struct RunResult {
  RunEnd end;
  chip::ResetType resetType = chip::ResetType::PowerUp;  // when end is Reset
  std::string stalled;                                   // when end is Stalled
};

// One bus access as a short text, "W FFFFFD50 A5000001" or "R FFFFFC68".
std::string AccessText(const chip::Access &access);

class Board {
 public:
  Board();

  chip::Chip chip;
  std::vector<chip::Access> trace;

  void startTrace();
  void stopTrace();
  // The traced writes, as (address, value), optionally limited to addresses
  // that keep says yes to.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes(
      const std::function<bool(std::uint32_t)> &keep = nullptr) const;

  // The game record as the chip's backup RAM holds it.
  TMyApplication record() const;
  void setRecord(const TMyApplication &record);

  // Runs body with the access layer bound to the chip. The game record is
  // mirrored between the chip's backup RAM and the host's TheApplication
  // (read in at the start, written to the chip before every access), so the
  // chip holds the record exactly as the firmware left it when it powers off.
  RunResult run(const std::function<void()> &body, bool interruptsEnabled = false,
                const std::function<void()> &idleHook = nullptr,
                const std::function<void(std::uint32_t)> &readHook = nullptr,
                const std::function<void()> &stepHook = nullptr,
                const host_chip::Session::AccessHook &accessHook = nullptr);

  // The firmware from a reset as the start-up code runs it: low-level
  // initialisation, RAM blank, interrupts taken by the processor, then main.
  RunResult runMain(const std::function<void()> &idleHook = nullptr);
  // The same with a step hook (host_chip::Session::setStepHook) and an
  // access hook.
  RunResult runMainStepped(const std::function<void()> &stepHook,
                           const host_chip::Session::AccessHook &accessHook = nullptr,
                           const std::function<void()> &idleHook = nullptr);

  unsigned idles() const { return m_idles; }

  // Closes or opens the matrix switch of a key (not the ON key).
  void setKey(int code, bool pressed);

 private:
  unsigned m_idles = 0;
};

// A record that passes the firmware's marker test.
TMyApplication ValidRecord();
