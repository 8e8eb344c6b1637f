#include "keyboard.h"

#include <utility>

#include "at91sam7l128.h"
#include "board_pins.h"
#include "chip_access.h"
#include "keyboard_state.h"
#include "lcd.h"
#include "main.h"
#include "timers.h"

namespace {

// Debouncing. Every kScanPeriodMs timer 1 scans the matrix and reads the ON
// key; a change counts only when that many scans in a row agree on it:
// kPressScans for a press (closed for one period at least, so that spikes
// and the short recloses of a bouncing contact never count), kReleaseScans
// for a release (open for three periods, longer than a contact bounces
// after its release). While asleep, the key that wakes the board counts at
// once: the wake-up itself stands for the press's settle time.
constexpr int kScanTimer = 1;
constexpr int kScanPeriodMs = 8;
constexpr unsigned kPressScans = 2;
constexpr unsigned kReleaseScans = 4;

constexpr int kBitsPerRow = 6;
constexpr unsigned kFirstColumnLine = pins::kColumnLine[0];
constexpr std::uint32_t kColumnsOfRow = (1u << pins::kKeyColumns) - 1;
static_assert(pins::kColumnMask == kColumnsOfRow << kFirstColumnLine,
              "column lines are contiguous, column 1 lowest");

constexpr std::uint64_t KeyBit(int row, int column) {
  return std::uint64_t{1} << (kBitsPerRow * (row - 1) + (column - 1));
}
constexpr std::uint64_t kOnMask = KeyBit(pins::kOnKeyCode / 10, pins::kOnKeyCode % 10);

// The last raw reading and how many scans in a row gave it.
std::uint64_t LastRaw;
unsigned SameScans;

// Holding. Once the matrix keys held have settled (the ON key apart, whose
// line has no change interrupt), the scan slows to kHeldScanPeriodMs and
// the column lines' change interrupt watches them instead: with every row
// driven, a key pressed or released in any other column, or the held key's
// release, moves a column line, and the 8 ms scan comes back at once. A key
// closing in the column of a held key moves none; the slow scan sees it.
constexpr int kHeldScanPeriodMs = 64;
bool Holding;
std::uint32_t HeldColumns;  // the column levels the watch started from

// Line timing. A column that a driven row pulls low through a key follows
// at once (the output drives it); a column let go rises through its pull-up
// against the line capacitance, a few microseconds, and every level passes
// the input synchroniser. So a read after driving a row low waits
// kFallReads reads, and a column seen low is waited for until it reads high
// again, at most RiseLimit() reads: about 60 us, two slow-clock periods (the
// count follows RealCpuSpeed, which in the middle of a clock switch may
// already name the new clock; it only bounds a wait that ends as soon as
// the lines are up).
constexpr int kFallReads = 2;

int RiseLimit() { return RealCpuSpeed / 65536 + 2; }

std::uint32_t Pio(std::uint32_t offset) { return pins::kKeyPio + offset; }

// Inlined: the scan reads it three times a row.
[[gnu::always_inline]] inline std::uint32_t ColumnLevels() { return ReadChip(Pio(at91::kPioPdsr)) & pins::kColumnMask; }

void WaitColumnsHigh() {
  for (int i = RiseLimit(); i > 0 && ColumnLevels() != pins::kColumnMask; --i) {
  }
}

// KeysDown has one writer: this driver, from its interrupts and before they
// are enabled.
void PublishKeysDown(std::uint64_t down) {
  *reinterpret_cast<volatile std::uint64_t *>(&System.KeysDown) = down;
}

std::uint64_t KeysDownNow() {
  return *reinterpret_cast<volatile std::uint64_t *>(&System.KeysDown);
}

bool OnKeyHeld() { return (ReadChip(at91::kSupcSr) & at91::kSupcSrWakeupPinHigh) == 0; }

// Queues every key in pressed, lowest code first (bit order is code order).
void QueuePressed(std::uint64_t pressed) {
  int row = 1;
  int column = 1;
  for (; pressed != 0; pressed >>= 1) {
    if ((pressed & 1) != 0) KeyBuffPutKey(10 * row + column);
    if (++column > kBitsPerRow) {
      column = 1;
      ++row;
    }
  }
}

// Rows idle as outputs driving low, so a pressed key pulls its column low.
void DriveAllRows() { WriteChip(Pio(at91::kPioOer), pins::kRowMask); }

std::uint64_t ReadKeys() { return Keyboard_ScanMatrix() | (OnKeyHeld() ? kOnMask : 0); }

void ColumnChanged();
void ScanTick();

void WatchColumns() {
  WriteChip(Pio(at91::kPioIer), pins::kColumnMask);
  WriteChip(at91::kAicIecr, at91::sourceBit(pins::kKeyPioId));
}

void StopWatchingColumns() {
  WriteChip(Pio(at91::kPioIdr), pins::kColumnMask);
  Holding = false;
}

// From the column lines' change interrupt.
void ColumnChanged() {
  (void)ReadChip(Pio(at91::kPioIsr));
  StopWatchingColumns();
  Keyboard_Resume();
}

// After each scan: start or keep holding while the matrix keys read the
// same, else back to the 8 ms scan. The scan's own row drives changed the
// column lines: those changes are dropped, and the levels compared with the
// ones holding started from, so that nothing after the scan is missed.
void FollowHeldKeys(std::uint64_t raw) {
  if (SameScans >= kReleaseScans && raw != 0 && (raw & kOnMask) == 0) {
    (void)ReadChip(Pio(at91::kPioIsr));
    const std::uint32_t columns = ColumnLevels();
    if (Holding && columns == HeldColumns) return;
    if (!Holding) {
      Holding = true;
      HeldColumns = columns;
      StartTimer(kScanTimer, kHeldScanPeriodMs, ScanTick);
      WatchColumns();
      return;
    }
  }
  if (!Holding) return;
  StopWatchingColumns();
  Keyboard_Resume();
}

void ScanTick() {
  const std::uint64_t raw = ReadKeys();
  if (raw != LastRaw) {
    LastRaw = raw;
    SameScans = 1;
  } else if (SameScans < kReleaseScans) {
    ++SameScans;
  }
  const std::uint64_t known = KeysDownNow();
  std::uint64_t next = known;
  if (SameScans >= kReleaseScans) {
    next = raw;
  } else if (SameScans >= kPressScans) {
    next = known | raw;
  }
  if (next != known) {
    QueuePressed(next & ~known);
    PublishKeysDown(next);
  }
  FollowHeldKeys(raw);
}

// The keys of one row (1-7) down, lowest column in bit 0. Every other row
// is undriven.
template <int Row>
std::uint32_t ScanRow() {
  constexpr std::uint32_t kRowBit = 1u << pins::kRowLine[Row - 1];
  constexpr std::uint32_t kColumns = (1u << KeyColumnsInRow(Row)) - 1;
  WriteChip(Pio(at91::kPioOer), kRowBit);
  for (int i = 0; i < kFallReads; ++i) (void)ColumnLevels();
  const std::uint32_t levels = ColumnLevels();
  WriteChip(Pio(at91::kPioOdr), kRowBit);
  if (levels != pins::kColumnMask) WaitColumnsHigh();
  return (pins::kColumnMask & ~levels) >> kFirstColumnLine & kColumns;
}

}  // namespace

// With every row driven low, a key down shows as a low column: when none
// is low, no key is down and the rows need not be scanned one by one.
std::uint64_t Keyboard_ScanMatrix() {
  if (ColumnLevels() == pins::kColumnMask) return 0;
  std::uint64_t down = 0;
  WriteChip(Pio(at91::kPioOdr), pins::kRowMask);
  WaitColumnsHigh();
  // Row by row, last first so that each row's bits go in with a constant
  // shift; unrolled, so that every row's line and mask are constants.
  [&down]<int... Rows>(std::integer_sequence<int, Rows...>) {
    ((down = down << kBitsPerRow | ScanRow<pins::kKeyRows - Rows>()), ...);
  }(std::make_integer_sequence<int, pins::kKeyRows>{});
  DriveAllRows();
  for (int i = 0; i < kFallReads; ++i) (void)ColumnLevels();
  return down;
}

bool Keyboard_AnyLineDown() {
  return ColumnLevels() != pins::kColumnMask || OnKeyHeld();
}

void Keyboard_Resume() { StartTimer(kScanTimer, kScanPeriodMs, ScanTick); }

void Keyboard_Start() {
  const bool displayOn = Lcd_IsOn();
  WriteChip(at91::kPmcPcer, at91::sourceBit(pins::kKeyPioId));
  WriteChip(Pio(at91::kPioPer), pins::kRowMask | pins::kColumnMask);
  WriteChip(Pio(at91::kPioCodr), pins::kRowMask);
  WriteChip(Pio(at91::kPioOdr), pins::kColumnMask);
  WriteChip(Pio(at91::kPioPuer), pins::kColumnMask);
  WriteChip(Pio(at91::kPioPudr), pins::kRowMask);
  DriveAllRows();
  WriteChip(at91::aicSmr(pins::kKeyPioId), at91::kAicSmrLevel | kServicePriority);
  WriteChip(at91::aicSvr(pins::kKeyPioId), HandlerWord(ColumnChanged));
  Holding = false;

  const std::uint64_t held = ReadKeys();
  QueuePressed(displayOn ? held : held & ~kOnMask);
  PublishKeysDown(held);
  LastRaw = held;
  SameScans = kReleaseScans;
  Keyboard_Resume();
}
