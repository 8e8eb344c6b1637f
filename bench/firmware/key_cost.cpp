#include "key_cost.h"

#include <map>

#include "board.h"
#include "chip.h"

namespace firmware_bench {
namespace {

constexpr uint64_t kSettleLimitTicks = chip::kSlowClockHz * 2;

// Splits the core's instruction count by the master clock in force. Every
// clock change is a peripheral write, so between two writes one clock ran.
class ClockSplit {
 public:
  explicit ClockSplit(board::Board &board) : m_board(board), m_last(board.core().instructions()) {}
  void account() {
    const uint64_t now = m_board.core().instructions();
    m_byClock[m_board.chip().masterClockHz()] += now - m_last;
    m_last = now;
  }
  uint64_t above(uint32_t hz) const {
    uint64_t sum = 0;
    for (const auto &[clock, count] : m_byClock) {
      if (clock > hz) sum += count;
    }
    return sum;
  }

 private:
  board::Board &m_board;
  uint64_t m_last;
  std::map<uint32_t, uint64_t> m_byClock;
};

bool asleep(board::Board &board) { return board.mode() == board::BoardMode::Backup; }

}  // namespace

KeyCost MeasureKey(const board::FirmwareImage &image, int code, uint32_t holdMs) {
  board::Board board(image, board::BoardConfig{});
  board.powerUp();
  KeyCost cost;
  if (!board.runUntilQuiet(kSettleLimitTicks) || !asleep(board)) return cost;
  ClockSplit split(board);
  board.setWriteFilter([&split](uint32_t, uint32_t) {
    split.account();
    return true;
  });
  const uint64_t start = board.core().instructions();
  board.setKey(code, true);
  // A spike of 0.1 ms (4 slow-clock ticks, rounded up to at least one).
  board.runFor(holdMs == 0 ? 4 : board::ticksFromMs(holdMs));
  board.setKey(code, false);
  const uint64_t end = board.now() + kSettleLimitTicks;
  board.runFor(1);
  while (!asleep(board) && !board.faulted() && board.now() < end) board.runFor(1);
  split.account();
  cost.handled = asleep(board);
  cost.wakeToSleep = board.core().instructions() - start;
  cost.fastClock = split.above(chip::kMainClockHz);
  return cost;
}

}  // namespace firmware_bench
