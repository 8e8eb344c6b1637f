// The core alone, on a little memory and a fake peripheral bus: interrupt
// entry as the ARM7TDMI takes it, cycle counting, and every kind of fault.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "arm7_core.h"
#include "core_test_memory.h"

namespace {

constexpr uint32_t kRamSize = 0x4000;
constexpr uint32_t kPeripherals = 0xFFFFF000;
constexpr uint32_t kStopRegister = kPeripherals + 0x00;  // a write ends the run
constexpr uint32_t kIrqRegister = kPeripherals + 0x04;   // a write raises (1) or drops (0) IRQ
constexpr uint32_t kFiqRegister = kPeripherals + 0x08;
constexpr uint32_t kBadRegister = kPeripherals + 0x0C;   // any access faults as undecoded

class FakeBoard : public cpu::CoreHost {
 public:
  FakeBoard() : core(*this) {
    std::string error;
    EXPECT_TRUE(core.mapMemory(0, kRamSize, ram.data(), true, &error)) << error;
    EXPECT_TRUE(core.mapMemory(0x00100000, 0x400, rom.data(), false, &error)) << error;
    EXPECT_TRUE(core.mapPeripherals(kPeripherals, 0x1000, &error)) << error;
    core.setFetchCost(0, 0xFFFFFFFF, 1);
  }
  uint32_t peripheralRead(uint32_t address, unsigned width) override {
    reads.push_back(address);
    if (address == kBadRegister) core.raiseFault(cpu::FaultKind::UndecodedAccess, address, width, false);
    return 0x55;
  }
  void peripheralWrite(uint32_t address, uint32_t value, unsigned width) override {
    if (address == kStopRegister) core.requestStop();
    if (address == kIrqRegister) core.setInterruptLines(value != 0, fiq);
    if (address == kFiqRegister) core.setInterruptLines(false, fiq = value != 0);
    if (address == kBadRegister) core.raiseFault(cpu::FaultKind::UndecodedAccess, address, width, true);
  }
  void onCycleLimit() override {
    ++limitCalls;
    core.setCycleLimit(core.cycles() + limitStep);
  }
  void put32(uint32_t address, const std::vector<uint32_t> &words) { core_test::putWords(ram, address, words); }
  void put16(uint32_t address, const std::vector<uint16_t> &halves) { core_test::putWords(ram, address, halves); }
  uint32_t word(uint32_t address) const {
    uint32_t w;
    std::memcpy(&w, &ram[address], 4);
    return w;
  }

  std::array<uint8_t, kRamSize> ram{};
  std::array<uint8_t, 0x400> rom{};
  cpu::Arm7Core core;
  std::vector<uint32_t> reads;
  bool fiq = false;
  unsigned limitCalls = 0;
  uint64_t limitStep = 1000;
};

// ARM encodings used below, written out by hand.
constexpr uint32_t kMovR1Peripherals = 0xE3E01EFF;  // mvn r1, #0xFF0    -> r1 = 0xFFFFF00F
constexpr uint32_t kBicR1 = 0xE3C1100F;             // bic r1, r1, #0xF  -> r1 = 0xFFFFF000
constexpr uint32_t kMovR0One = 0xE3A00001;          // mov r0, #1
constexpr uint32_t kStrR0IrqReg = 0xE5810004;       // str r0, [r1, #4]
constexpr uint32_t kStrR0FiqReg = 0xE5810008;       // str r0, [r1, #8]
constexpr uint32_t kStrR0StopReg = 0xE5810000;      // str r0, [r1]
constexpr uint32_t kLoopHere = 0xEAFFFFFE;          // b .
constexpr uint32_t kNop = 0xE1A00000;               // mov r0, r0

// Vectors at 0x18 / 0x1C: each handler stores to the stop register so the
// run ends inside it, with the registers as the entry left them.
void putVectors(FakeBoard &b) {
  b.put32(0x18, {0xEA000000 + ((0x100 - 0x18 - 8) >> 2)});  // b 0x100
  b.put32(0x1C, {0xEA000000 + ((0x140 - 0x1C - 8) >> 2)});  // b 0x140
  b.put32(0x100, {kMovR1Peripherals, kBicR1, kStrR0StopReg, kLoopHere});
  b.put32(0x140, {kMovR1Peripherals, kBicR1, kStrR0StopReg, kLoopHere});
}

TEST(Arm7Core, StartsLikeAfterReset) {
  FakeBoard b;
  const cpu::CoreRegisters r = b.core.registers();
  EXPECT_EQ(r.r[15], 0u);
  EXPECT_EQ(r.cpsr & 0xFF, 0xD3u) << "supervisor mode, IRQ and FIQ masked, ARM state";
}

TEST(Arm7Core, IrqFromArmStateEntersIrqModeWithTheReturnAddressPlusFour) {
  FakeBoard b;
  putVectors(b);
  // At 0x200: unmask IRQ, raise the line, then a run of NOPs.
  b.put32(0x200, {0xE10F2000,     // mrs r2, cpsr
                  0xE3C22080,     // bic r2, r2, #0x80
                  0xE121F002,     // msr cpsr_c, r2
                  kMovR1Peripherals, kBicR1, kMovR0One,
                  kStrR0IrqReg,   // 0x218: the line goes up here
                  kNop,           // 0x21C: the first instruction not executed
                  kNop, kLoopHere});
  b.core.reset();
  // Jump to 0x200 in supervisor mode: the reset vector branches there.
  b.put32(0x0, {0xEA000000 + ((0x200 - 8) >> 2)});
  ASSERT_EQ(b.core.run(), cpu::RunEnd::Stopped);
  const cpu::CoreRegisters r = b.core.registers();
  EXPECT_EQ(r.cpsr & cpu::kCpsrMode, cpu::kModeIrq);
  EXPECT_TRUE(r.cpsr & cpu::kCpsrI);
  EXPECT_TRUE(r.cpsr & cpu::kCpsrF) << "IRQ entry leaves F as it was (set since the reset)";
  EXPECT_FALSE(r.cpsr & cpu::kCpsrT);
  EXPECT_EQ(r.r[14], 0x21Cu + 4) << "LR = next instruction + 4";
  EXPECT_EQ(r.spsr & 0xFF, 0x53u) << "SPSR = the supervisor CPSR with I clear, F set";
  EXPECT_EQ(b.core.interruptsTaken(), 1u);
}

TEST(Arm7Core, IrqFromThumbStateAlsoSavesNextPlusFourAndEntersArmState) {
  FakeBoard b;
  putVectors(b);
  b.put32(0x0, {0xEA000000 + ((0x200 - 8) >> 2)});
  b.put32(0x200, {0xE10F2000, 0xE3C22080, 0xE121F002,  // unmask IRQ
                  0xE28F3001,                         // 0x20C: add r3, pc, #1 -> 0x215
                  0xE12FFF13});                       // 0x210: bx r3 (Thumb code at 0x214)
  b.put16(0x214, {0x2001,     // movs r0, #1
                  0x4904,     // ldr r1, [pc, #16] -> the literal at 0x228
                  0x6008,     // 0x218: str r0, [r1] raises IRQ
                  0x46C0,     // 0x21A: nop, the first not executed
                  0x46C0, 0xE7FE});
  b.put32(0x228, {kIrqRegister});
  ASSERT_EQ(b.core.run(), cpu::RunEnd::Stopped);
  const cpu::CoreRegisters r = b.core.registers();
  EXPECT_EQ(r.cpsr & cpu::kCpsrMode, cpu::kModeIrq);
  EXPECT_FALSE(r.cpsr & cpu::kCpsrT) << "exceptions are taken in ARM state";
  EXPECT_TRUE(r.spsr & cpu::kCpsrT) << "SPSR remembers Thumb state";
  EXPECT_EQ(r.r[14], 0x21Au + 4);
}

TEST(Arm7Core, MaskedIrqWaitsUntilTheProgramClearsI) {
  FakeBoard b;
  putVectors(b);
  b.put32(0x0, {0xEA000000 + ((0x200 - 8) >> 2)});
  b.put32(0x200, {kMovR1Peripherals, kBicR1, kMovR0One, kStrR0IrqReg,  // line up, I still set
                  kNop, kNop,
                  0xE10F2000, 0xE3C22080, 0xE121F002,  // 0x218..0x220: clear I
                  kNop,                                // 0x224: first not executed
                  kLoopHere});
  ASSERT_EQ(b.core.run(), cpu::RunEnd::Stopped);
  EXPECT_EQ(b.core.registers().r[14], 0x224u + 4);
}

TEST(Arm7Core, FiqGoesBeforeIrqAndMasksBoth) {
  FakeBoard b;
  putVectors(b);
  b.put32(0x0, {0xEA000000 + ((0x200 - 8) >> 2)});
  b.put32(0x200, {kMovR1Peripherals, kBicR1, kMovR0One, kStrR0IrqReg, kStrR0FiqReg,
                  0xE10F2000, 0xE3C220C0, 0xE121F002,  // clear I and F
                  kNop, kLoopHere});
  ASSERT_EQ(b.core.run(), cpu::RunEnd::Stopped);
  const cpu::CoreRegisters r = b.core.registers();
  EXPECT_EQ(r.cpsr & cpu::kCpsrMode, cpu::kModeFiq);
  EXPECT_TRUE(r.cpsr & cpu::kCpsrI);
  EXPECT_TRUE(r.cpsr & cpu::kCpsrF);
  EXPECT_EQ(r.r[14], 0x220u + 4);
}

TEST(Arm7Core, ReturnFromIrqRestoresModeAndBankedStack) {
  FakeBoard b;
  b.put32(0x18, {0xE25EF004});  // subs pc, lr, #4
  b.put32(0x0, {0xEA000000 + ((0x200 - 8) >> 2)});
  b.put32(0x200, {0xE3A0DB02,     // mov sp, #0x800 (supervisor stack)
                  0xE10F2000, 0xE3C22080, 0xE121F002,
                  kMovR1Peripherals, kBicR1, kMovR0One, kStrR0IrqReg,
                  0xE3A00000,     // 0x220: mov r0, #0  (first after the return)
                  kStrR0IrqReg,   // line down
                  kStrR0StopReg, kLoopHere});
  // The handler drops the line before returning: one entry only.
  b.put32(0x18, {0xE3A00000, 0xEA000000 + ((0x180 - 0x1C - 8) >> 2)});  // mov r0,#0; b 0x180
  b.put32(0x180, {kMovR1Peripherals, kBicR1, kStrR0IrqReg, 0xE25EF004});
  ASSERT_EQ(b.core.run(), cpu::RunEnd::Stopped);
  const cpu::CoreRegisters r = b.core.registers();
  EXPECT_EQ(r.cpsr & cpu::kCpsrMode, cpu::kModeSupervisor);
  EXPECT_EQ(r.r[13], 0x800u) << "the supervisor's banked SP is back";
  EXPECT_EQ(b.core.interruptsTaken(), 1u);
}

TEST(Arm7Core, CyclesFollowTheFetchCostOfEachArea) {
  FakeBoard b;
  b.core.setFetchCost(0, 0x100000, 3);
  b.put32(0x0, {kNop, kNop, kNop, kMovR1Peripherals, kBicR1, kStrR0StopReg, kLoopHere});
  ASSERT_EQ(b.core.run(), cpu::RunEnd::Stopped);
  EXPECT_EQ(b.core.instructions(), 6u);
  EXPECT_EQ(b.core.cycles(), 18u);
}

TEST(Arm7Core, HostIsCalledAtEveryCycleLimit) {
  FakeBoard b;
  b.limitStep = 10;
  b.put32(0x0, {0xE3A02064,     // mov r2, #100
                0xE2522001,     // subs r2, r2, #1
                0x1AFFFFFD,     // bne .-4
                kMovR1Peripherals, kBicR1, kStrR0StopReg, kLoopHere});
  b.core.setCycleLimit(10);
  ASSERT_EQ(b.core.run(), cpu::RunEnd::Stopped);
  EXPECT_EQ(b.core.instructions(), 1u + 200u + 3u);
  EXPECT_EQ(b.limitCalls, 20u) << "204 cycles: limits at 10, 20, ... 200";
}

struct FaultCase {
  const char *name;
  std::vector<uint32_t> code;  // at 0x0, ARM state
  cpu::FaultKind kind;
  uint32_t pc;
};

class CoreFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CoreFaults, StopTheRunWithTheFaultingInstruction) {
  FakeBoard b;
  b.put32(0, GetParam().code);
  ASSERT_EQ(b.core.run(), cpu::RunEnd::Fault);
  EXPECT_EQ(b.core.fault().kind, GetParam().kind) << cpu::faultName(b.core.fault().kind);
  EXPECT_EQ(b.core.fault().pc, GetParam().pc);
}

const FaultCase kFaultCases[] = {
    {"undefined", {kNop, 0xE7F000F0}, cpu::FaultKind::UndefinedInstruction, 4},
    {"clz_is_armv5", {kNop, 0xE16F0F10}, cpu::FaultKind::UndefinedInstruction, 4},
    {"blx_is_armv5", {kNop, 0xE12FFF30}, cpu::FaultKind::UndefinedInstruction, 4},
    {"swi", {kNop, kNop, 0xEF000000}, cpu::FaultKind::SoftwareInterrupt, 8},
    {"write_to_rom", {0xE3A01601, 0xE5810000}, cpu::FaultKind::FlashWrite, 4},           // mov r1,#0x100000; str
    {"load_outside_memory", {0xE3A01605, 0xE5910000}, cpu::FaultKind::DataAbort, 4},      // mov r1,#0x500000; ldr
    {"jump_outside_memory", {0xE3A01605, 0xE1A0F001}, cpu::FaultKind::PrefetchAbort, 0x500000},  // mov pc, r1
    {"undecoded_peripheral", {kMovR1Peripherals, kBicR1, 0xE591000C, kNop}, cpu::FaultKind::UndecodedAccess, 8},
};

INSTANTIATE_TEST_SUITE_P(Table, CoreFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto &test) { return std::string(test.param.name); });

}  // namespace

namespace {

// Unaligned word accesses as the ARM7TDMI makes them, at each offset k of
// the address from a word boundary. The words at 0x1000 hold the bytes
// 22 33 44 11 55 66 77 88; stores go to 0x2000 + k (ARM) and 0x2008 + k
// (Thumb), whose bytes start as F0 F1 F2 ...
//   ARM   ldr r0, [r1]; ldmia r1, {r2}; str r3, [r4]; then in Thumb state
//   Thumb ldr r7, [r1]; str r3, [r4, #8]; ldrh r0, [r1]; str r0, [stop]
constexpr uint32_t kUnalignedCode[] = {0xE3E05EFF, 0xE3C5500F, 0xE5910000, 0xE8910004,
                                       0xE5843000, 0xE28F6001, 0xE12FFF16, 0x60A3680F,
                                       0x60288808, 0x46C0E7FE};

uint32_t rotateRight(uint32_t value, unsigned bits) { return bits == 0 ? value : value >> bits | value << (32 - bits); }

class UnalignedAccess : public ::testing::TestWithParam<uint32_t> {};

TEST_P(UnalignedAccess, LoadsRotateTheAlignedWordAndStoresGoToIt) {
  const uint32_t k = GetParam();
  FakeBoard b;
  b.put32(0, std::vector<uint32_t>(std::begin(kUnalignedCode), std::end(kUnalignedCode)));
  b.put32(0x1000, {0x11443322, 0x88776655});
  for (uint32_t i = 0; i < 16; ++i) b.ram[0x2000 + i] = static_cast<uint8_t>(0xF0 + i);
  b.core.reset();
  b.core.setRegister(1, 0x1000 + k);
  b.core.setRegister(3, 0xAABBCCDD);
  b.core.setRegister(4, 0x2000 + k);
  const cpu::RunEnd end = b.core.run();
  const cpu::CoreRegisters r = b.core.registers();
  EXPECT_EQ(r.r[2], 0x11443322u) << "LDM ignores the low address bits";
  EXPECT_EQ(r.r[7], rotateRight(0x11443322, 8 * k)) << "Thumb LDR rotates as ARM LDR does";
  EXPECT_EQ(b.word(0x2000), 0xAABBCCDDu) << "STR writes the aligned word";
  EXPECT_EQ(b.word(0x2004), 0xF7F6F5F4u) << "and nothing of the next";
  EXPECT_EQ(b.word(0x2008), 0xAABBCCDDu) << "Thumb STR likewise";
  EXPECT_EQ(b.word(0x200C), 0xFFFEFDFCu);
  EXPECT_EQ(b.word(0x1000), 0x11443322u) << "the loads leave memory as it was";
  EXPECT_EQ(b.word(0x1004), 0x88776655u);
  if (k % 2 == 0) {
    ASSERT_EQ(end, cpu::RunEnd::Stopped) << cpu::faultName(b.core.fault().kind);
    EXPECT_EQ(r.r[0], k == 0 ? 0x3322u : 0x1144u) << "an aligned halfword";
    return;
  }
  // r0 still holds what ARM LDR loaded: the fault stopped the halfword load.
  EXPECT_EQ(r.r[0], rotateRight(0x11443322, 8 * k)) << "ARM LDR: the addressed byte in bits 0-7";
  ASSERT_EQ(end, cpu::RunEnd::Fault);
  EXPECT_EQ(b.core.fault().kind, cpu::FaultKind::UnalignedAccess);
  EXPECT_EQ(b.core.fault().pc, 0x20u);
  EXPECT_EQ(b.core.fault().address, 0x1000u + k);
  EXPECT_EQ(b.core.fault().width, 2u);
}

INSTANTIATE_TEST_SUITE_P(Offsets, UnalignedAccess, ::testing::Values(0u, 1u, 2u, 3u),
                         [](const auto &test) { return "offset_" + std::to_string(test.param); });

}  // namespace
