// Register addresses of the AT91SAM7L128 used by the chip model tests, and a
// listener that records the chip's events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chip.h"

namespace chiptest {

// SMR and SVR are the first of 32 words, one for each source: source s is at + 4 * s, so the mode
// of source 12 is at 0xFFFFF030. Reading IVR or FVR can acknowledge an interrupt.
inline constexpr uint32_t kAicSmr = 0xFFFFF000, kAicSvr = 0xFFFFF080, kAicIvr = 0xFFFFF100, kAicFvr = 0xFFFFF104;
inline constexpr uint32_t kAicIsr = 0xFFFFF108, kAicIpr = 0xFFFFF10C, kAicIecr = 0xFFFFF120, kAicIdcr = 0xFFFFF124;
inline constexpr uint32_t kAicIccr = 0xFFFFF128, kAicIscr = 0xFFFFF12C, kAicEoicr = 0xFFFFF130, kAicSpu = 0xFFFFF134;
inline constexpr uint32_t kAicDcr = 0xFFFFF138;
inline constexpr uint32_t kDbguCr = 0xFFFFF200, kDbguSr = 0xFFFFF214, kDbguRhr = 0xFFFFF218, kDbguThr = 0xFFFFF21C;
inline constexpr uint32_t kDbguBrgr = 0xFFFFF220, kDbguCidr = 0xFFFFF240, kDbguIer = 0xFFFFF208;
// Port bases, to be added to the offsets below: kPioC + kPioIer is 0xFFFFF840.
inline constexpr uint32_t kPioA = 0xFFFFF400, kPioC = 0xFFFFF800;
inline constexpr uint32_t kPioPer = 0x00, kPioPdr = 0x04, kPioPsr = 0x08, kPioOer = 0x10, kPioOdr = 0x14;
inline constexpr uint32_t kPioSodr = 0x30, kPioCodr = 0x34, kPioPdsr = 0x3C, kPioIer = 0x40, kPioIsr = 0x4C;
inline constexpr uint32_t kPioPudr = 0x60, kPioPuer = 0x64;
// Enable and disable are separate registers in which only the one bits act, so writing a mask
// leaves the other clocks as they are.
inline constexpr uint32_t kPmcScdr = 0xFFFFFC04, kPmcScsr = 0xFFFFFC08, kPmcPcer = 0xFFFFFC10, kPmcPcdr = 0xFFFFFC14;
inline constexpr uint32_t kPmcPllr = 0xFFFFFC28, kPmcMckr = 0xFFFFFC30, kPmcSr = 0xFFFFFC68;
inline constexpr uint32_t kRstcCr = 0xFFFFFD00, kRstcSr = 0xFFFFFD04;
inline constexpr uint32_t kSupcCr = 0xFFFFFD10, kSupcBomr = 0xFFFFFD14, kSupcMr = 0xFFFFFD18;
inline constexpr uint32_t kSupcWumr = 0xFFFFFD1C, kSupcWuir = 0xFFFFFD20, kSupcSr = 0xFFFFFD24;
inline constexpr uint32_t kWdtCr = 0xFFFFFD50, kWdtMr = 0xFFFFFD54, kWdtSr = 0xFFFFFD58;
inline constexpr uint32_t kRtcCr = 0xFFFFFD60, kRtcTimr = 0xFFFFFD68, kRtcTimalr = 0xFFFFFD70;
inline constexpr uint32_t kRtcSr = 0xFFFFFD78, kRtcSccr = 0xFFFFFD7C, kRtcIer = 0xFFFFFD80;
inline constexpr uint32_t kMcRcr = 0xFFFFFF00, kMcFmr = 0xFFFFFF60;
inline constexpr uint32_t kTc0 = 0xFFFA0000;
// Offsets from a channel's base such as kTc0, not whole addresses.
inline constexpr uint32_t kTcCcr = 0x00, kTcCmr = 0x04, kTcCv = 0x10, kTcRc = 0x1C, kTcSr = 0x20, kTcIer = 0x24;
inline constexpr uint32_t kSlcdcCr = 0xFFFB4000, kSlcdcMr = 0xFFFB4004, kSlcdcDr = 0xFFFB400C, kSlcdcSr = 0xFFFB4010;
inline constexpr uint32_t kLcdClock = 1u << 11;  // PMC peripheral clock of the SLCDC

// The key fills the top byte and is combined with the bits to be written; the supply controller
// ignores a command without it.
inline constexpr uint32_t kRtcOn = 1u << 18, kKeepBackupRam = 1u << 17, kSupplyKey = 0xA5000000;
// kSupplyKey with bit 2 set; written to kSupcCr it switches the core off.
inline constexpr uint32_t kBackupModeCommand = 0xA5000004;

// Everything the chip reports, in order, as text.
class EventLog : public chip::ChipListener {
 public:
  void onCoreOff(bool backupMode) override { events.push_back(backupMode ? "core off (backup)" : "core off"); }
  void onReset(chip::ResetType type) override {
    // The text carries the enumerator's number, so renumbering ResetType changes the strings that
    // tests compare with.
    events.push_back("reset " + std::to_string(static_cast<unsigned>(type)));
  }
  void onIdle() override { events.push_back("idle"); }
  void onInterruptLines(bool irq, bool fiq) override {
    // Both levels are in each event, so a change of one line repeats the state of the other.
    events.push_back(std::string("irq ") + (irq ? "1" : "0") + " fiq " + (fiq ? "1" : "0"));
  }
  // Grows for the life of the log and is not cleared between steps; a test that compares the whole
  // vector must attach the log after any set-up it does not want to see.
  std::vector<std::string> events;
};

// Both helpers make whole 4-byte accesses. The read takes a chip it may change because reading
// some registers has effects, such as clearing flags.
inline void write32(chip::Chip &c, uint32_t address, uint32_t value) { c.write(address, value, 4); }
inline uint32_t read32(chip::Chip &c, uint32_t address) { return c.read(address, 4); }

}  // namespace chiptest
