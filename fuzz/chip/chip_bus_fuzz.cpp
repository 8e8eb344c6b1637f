// Any sequence of bus accesses, time steps, resets and pin changes on the
// chip model: no crash, no sanitizer report, a dead bus while the core is
// off, RAM that keeps what was written, an RTC that stays valid BCD, and
// nothing happening before the time the chip says its next event is due.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "chip.h"

namespace {

// Register blocks and memories the firmware touches.
constexpr std::uint32_t kBases[] = {
    0x00000000, 0x00100000, 0x00200000, 0x002ff000, 0x00300000, 0xfffa0000, 0xfffa0040,
    0xfffa0080, 0xfffb4000, 0xfffb4200, 0xfffff000, 0xfffff100, 0xfffff200, 0xfffff400,
    0xfffff600, 0xfffff800, 0xfffffc00, 0xfffffd00, 0xfffffd10, 0xfffffd40, 0xfffffd50,
    0xfffffd60, 0xffffff00, 0xffffff60,
};

class Input {
 public:
  Input(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
  bool empty() const { return m_at >= m_size; }
  std::uint32_t take(int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | (m_at < m_size ? m_data[m_at++] : 0U);
    return value;
  }

 private:
  const std::uint8_t *m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

void require(bool condition) {
  if (!condition) std::abort();
}

bool validBcd(std::uint32_t value, std::uint32_t largest) {
  return (value & 0x0f) <= 9 && (value >> 4) <= 9 && ((value >> 4) * 10 + (value & 0x0f)) <= largest;
}

unsigned widthOf(std::uint32_t code) {
  static const unsigned widths[] = {4, 4, 1, 2};
  return widths[code & 3];
}

std::uint32_t addressOf(Input &in) {
  const std::uint32_t base = kBases[in.take(1) % std::size(kBases)];
  return base + (in.take(2) & 0x3ff);
}

// Counts every event the chip reports.
class Events : public chip::ChipListener {
 public:
  void onCoreOff(bool) override { ++count; }
  void onReset(chip::ResetType) override { ++count; }
  void onIdle() override { ++count; }
  void onInterruptLines(bool, bool) override { ++count; }
  unsigned count = 0;
};

// Advancing one tick or cycle short of the next event changes nothing that
// a processor could see; the last one may.
void checkQuietUntilNextEvent(chip::Chip &chip, const Events &events, bool inCycles) {
  const std::uint64_t until = inCycles ? chip.cyclesUntilNextEvent() : chip.ticksUntilNextEvent();
  if (until < 2 || until > (1u << 24)) return;
  const unsigned before = events.count;
  const bool irq = chip.irqLine(), fiq = chip.fiqLine(), off = chip.coreOff();
  if (inCycles) {
    chip.advanceMasterClock(until - 1);
  } else {
    chip.advanceSlowClock(until - 1);
  }
  require(events.count == before && chip.irqLine() == irq && chip.fiqLine() == fiq && chip.coreOff() == off);
  require((inCycles ? chip.cyclesUntilNextEvent() : chip.ticksUntilNextEvent()) == 1);
  if (inCycles) {
    chip.advanceMasterClock(1);
  } else {
    chip.advanceSlowClock(1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  chip::Chip chip;
  Events events;
  chip.setListener(&events);
  Input in(data, size);
  for (int step = 0; step < 256 && !in.empty(); ++step) {
    const std::uint32_t op = in.take(1);
    switch (op % 12) {
      case 0: {
        const std::uint32_t address = addressOf(in);
        const std::uint32_t value = chip.read(address, widthOf(op >> 4));
        if (chip.coreOff()) require(value == 0);
        break;
      }
      case 1: {
        const std::uint32_t address = addressOf(in);
        chip.write(address, in.take(4), widthOf(op >> 4));
        break;
      }
      case 2: {
        // A word of SRAM reads back as written while the core runs.
        const std::uint32_t address = 0x00200000 + (in.take(2) & 0xffc);
        const std::uint32_t value = in.take(4);
        chip.write(address, value, 4);
        if (!chip.coreOff()) require(chip.read(address, 4) == value);
        break;
      }
      case 3: chip.advanceSlowClock(in.take(2)); break;
      case 4: chip.advanceMasterClock(in.take(3)); break;
      case 5: {
        const std::uint32_t a = in.take(1), b = in.take(1);
        chip.setSwitch(a % 3, (a >> 2) % 32, b % 3, (b >> 2) % 32, (op & 0x10) != 0);
        break;
      }
      case 6: chip.setWakeupPin((op & 0x10) != 0); break;
      case 7: chip.setSupplyMillivolts(static_cast<int>(1500 + in.take(2) % 2500)); break;
      case 8: chip.powerOn(static_cast<chip::ResetType>(in.take(1) % 6)); break;
      case 9: {
        const std::uint32_t t = in.take(3);
        const std::uint32_t hh = (t >> 16) % 24, mm = (t >> 8 & 0xff) % 60, ss = (t & 0xff) % 60;
        auto bcd = [](std::uint32_t v) { return (v / 10) << 4 | v % 10; };
        chip.setRtcTime(bcd(hh) << 16 | bcd(mm) << 8 | bcd(ss));
        (void)chip.takeSerialOutput();
        break;
      }
      case 10: checkQuietUntilNextEvent(chip, events, (op & 0x10) != 0); break;
      case 11: chip.setCyclesPerAccess((op >> 4) & 0xf); break;  // events then fall due inside accesses
    }
    const std::uint32_t time = chip.rtcTime();
    require(validBcd(time & 0xff, 59) && validBcd(time >> 8 & 0xff, 59) &&
            validBcd(time >> 16 & 0xff, 23) && (time >> 24) == 0);
  }
  return 0;
}
