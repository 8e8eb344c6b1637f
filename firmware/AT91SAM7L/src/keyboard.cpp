#include "keyboard.h"

#include "at91sam7l128.h"
#include "board_pins.h"
#include "chip_access.h"
#include "keyboard_state.h"
#include "main.h"
#include "timers.h"

namespace {

constexpr int kOnPollTimer = 1;
constexpr int kOnPollMs = 20;

std::uint32_t Pio(std::uint32_t offset) { return pins::kKeyPio + offset; }

// After a row line changes, the columns need time to follow (line
// capacitance against the pull-ups, the input synchroniser): about 60 us,
// two slow-clock periods, at any master clock.
void Settle() { wait(RealCpuSpeed / 65536 + 2); }

// KeysDown has one writer: this driver, from its interrupts and before they
// are enabled.
void PublishKeysDown(std::uint64_t down) {
  *reinterpret_cast<volatile std::uint64_t *>(&System.KeysDown) = down;
}

std::uint64_t KeysDownNow() {
  return *reinterpret_cast<volatile std::uint64_t *>(&System.KeysDown);
}

bool OnKeyHeld() { return (ReadChip(at91::kSupcSr) & at91::kSupcSrWakeupPinHigh) == 0; }

// Queues every key in pressed, lowest code first.
void QueuePressed(std::uint64_t pressed) {
  for (int row = 1; row <= pins::kKeyRows; ++row) {
    for (int column = 1; column <= KeyColumnsInRow(row); ++column) {
      const int code = 10 * row + column;
      if ((pressed & KeyCodeMask(code)) != 0) KeyBuffPutKey(code);
    }
  }
}

// Rows idle as outputs driving low, so a pressed key pulls its column low
// and raises a change interrupt.
void DriveAllRows() { WriteChip(Pio(at91::kPioOer), pins::kRowMask); }

void Update(std::uint64_t down) {
  QueuePressed(down & ~KeysDownNow());
  PublishKeysDown(down);
}

std::uint64_t OnMask() { return KeyCodeMask(pins::kOnKeyCode); }

void ServeMatrix() {
  (void)ReadChip(Pio(at91::kPioIsr));
  const std::uint64_t matrix = Keyboard_ScanMatrix();
  // Changes caused by the scan itself are not key events.
  (void)ReadChip(Pio(at91::kPioIsr));
  Update(matrix | (KeysDownNow() & OnMask()));
}

void PollOnKey() {
  const std::uint64_t on = OnKeyHeld() ? OnMask() : 0;
  Update((KeysDownNow() & ~OnMask()) | on);
}

}  // namespace

std::uint64_t Keyboard_ScanMatrix() {
  std::uint64_t down = 0;
  WriteChip(Pio(at91::kPioOdr), pins::kRowMask);
  for (int row = 1; row <= pins::kKeyRows; ++row) {
    const std::uint32_t rowBit = 1u << pins::kRowLine[row - 1];
    WriteChip(Pio(at91::kPioOer), rowBit);
    Settle();
    const std::uint32_t levels = ReadChip(Pio(at91::kPioPdsr));
    WriteChip(Pio(at91::kPioOdr), rowBit);
    for (int column = 1; column <= KeyColumnsInRow(row); ++column) {
      if ((levels & (1u << pins::kColumnLine[column - 1])) == 0) {
        down |= KeyCodeMask(10 * row + column);
      }
    }
  }
  DriveAllRows();
  Settle();
  return down & ~KeyCodeMask(pins::kOnKeyCode);
}

void Keyboard_Start() {
  const bool displayOn = (ReadChip(at91::kSupcMr) & at91::kSupcMrLcdModeMask) != 0;
  WriteChip(at91::kAicIdcr, at91::sourceBit(pins::kKeyPioId));
  WriteChip(at91::kPmcPcer, at91::sourceBit(pins::kKeyPioId));
  WriteChip(Pio(at91::kPioPer), pins::kRowMask | pins::kColumnMask);
  WriteChip(Pio(at91::kPioCodr), pins::kRowMask);
  WriteChip(Pio(at91::kPioOdr), pins::kColumnMask);
  WriteChip(Pio(at91::kPioPuer), pins::kColumnMask);
  WriteChip(Pio(at91::kPioPudr), pins::kRowMask);
  DriveAllRows();

  const std::uint64_t matrix = Keyboard_ScanMatrix();
  const std::uint64_t on = OnKeyHeld() ? OnMask() : 0;
  QueuePressed(matrix | (displayOn ? on : 0));
  PublishKeysDown(matrix | on);

  (void)ReadChip(Pio(at91::kPioIsr));
  WriteChip(Pio(at91::kPioIer), pins::kColumnMask);
  WriteChip(at91::aicSmr(pins::kKeyPioId), at91::kAicSmrLevel | kServicePriority);
  WriteChip(at91::aicSvr(pins::kKeyPioId), HandlerWord(ServeMatrix));
  WriteChip(at91::kAicIccr, at91::sourceBit(pins::kKeyPioId));
  WriteChip(at91::kAicIecr, at91::sourceBit(pins::kKeyPioId));
  StartTimer(kOnPollTimer, kOnPollMs, PollOnKey);
}
