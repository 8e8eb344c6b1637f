// Blocks counted whole against the same program with every instruction
// through the hook: what the host sees at every cycle limit and every
// peripheral read, where interrupts are taken and the core's whole state at
// the end must be the same, wherever the limits fall.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "arm7_core.h"
#include "core_test_memory.h"
#include "register_block.h"

namespace {

constexpr uint32_t kPeripherals = 0xFFFFF000;
constexpr uint32_t kStopRegister = kPeripherals + 0x00;  // a write ends the run
constexpr uint32_t kIrqRegister = kPeripherals + 0x04;   // a write sets the IRQ line to the value
constexpr uint32_t kCountRegister = kPeripherals + 0x10; // a read gives the instructions run so far
constexpr uint32_t kRom = 0x00100000;

constexpr uint32_t armBranch(uint32_t from, uint32_t to, uint32_t cond = 0xE, bool link = false) {
  return cond << 28 | 0x0A000000u | (link ? 1u << 24 : 0) | (((to - from - 8) >> 2) & 0xFFFFFF);
}
constexpr uint16_t thumbBne(uint32_t from, uint32_t to) {
  return static_cast<uint16_t>(0xD100 | (((to - from - 4) >> 1) & 0xFF));
}

struct Seen {  // what the host saw, in order
  char what;   // 'L' cycle limit, 'R' peripheral read, 'W' peripheral write
  uint64_t instructions, cycles;
  uint32_t pc;
  bool operator==(const Seen &) const = default;
};

class TracingBoard : public cpu::CoreHost {
 public:
  TracingBoard(uint64_t limitStep, bool blocks) : step(limitStep), core(*this) {
    std::string error;
    EXPECT_TRUE(core.mapMemory(0, static_cast<uint32_t>(ram.size()), ram.data(), true, &error)) << error;
    EXPECT_TRUE(core.mapMemory(kRom, static_cast<uint32_t>(rom.size()), rom.data(), false, &error)) << error;
    EXPECT_TRUE(core.mapPeripherals(kPeripherals, 0x1000, &error)) << error;
    core.setFetchCost(0, 0x100000, 2);
    core.setFetchCost(kRom, 0x100000, 3);  // the program's own area costs more, as flash with wait states
    core.setBlockCounting(blocks);
  }
  uint32_t peripheralRead(uint32_t address, unsigned) override {
    seen.push_back({'R', core.instructions(), core.cycles(), core.pc()});
    return address == kCountRegister ? static_cast<uint32_t>(core.instructions()) : 0;
  }
  void peripheralWrite(uint32_t address, uint32_t value, unsigned) override {
    seen.push_back({'W', core.instructions(), core.cycles(), core.pc()});
    if (address == kStopRegister) core.requestStop();
    if (address == kIrqRegister) core.setInterruptLines(value != 0, false);
  }
  // Every third limit raises IRQ, at most once in 150 cycles so that the
  // program gets on; the handler drops it again.
  void onCycleLimit() override {
    seen.push_back({'L', core.instructions(), core.cycles(), core.pc()});
    if (++limits % 3 == 0 && core.cycles() >= nextIrq) {
      core.setInterruptLines(true, false);
      nextIrq = core.cycles() + 150;
    }
    core.setCycleLimit(core.cycles() + step);
  }
  void put32(uint32_t address, const std::vector<uint32_t> &words) { core_test::putWords(ram, address, words); }
  void putRom32(uint32_t address, const std::vector<uint32_t> &words) {
    core_test::putWords(rom, address - kRom, words);
  }
  void putRom16(uint32_t address, const std::vector<uint16_t> &halves) {
    core_test::putWords(rom, address - kRom, halves);
  }

  uint64_t step;
  unsigned limits = 0;
  uint64_t nextIrq = 0;
  std::array<uint8_t, 0x4000> ram{};
  std::array<uint8_t, 0x400> rom{};  // the program under test: read-only, as a board's flash
  cpu::Arm7Core core;
  std::vector<Seen> seen;
};

// Vectors, an IRQ handler that drops the line and counts in r10, and a main
// program that unmasks IRQ and then runs the program under test in the ROM.
void putFrame(TracingBoard &b, bool thumb) {
  b.put32(0x00, {armBranch(0x00, 0x200)});
  b.put32(0x18, {armBranch(0x18, 0x180)});
  b.put32(0x180, {0xE3E08EFF,    // mvn r8, #0xFF0
                  0xE3C8800F,    // bic r8, r8, #0xF    -> the peripherals
                  0xE3A09000,    // mov r9, #0
                  0xE5889004,    // str r9, [r8, #4]   line down
                  0xE28AA001,    // add r10, r10, #1
                  0xE25EF004});  // subs pc, lr, #4
  b.put32(0x200, {0xE3A0DB02,    // mov sp, #0x800
                  0xE10F2000,    // mrs r2, cpsr
                  0xE3C22080,    // bic r2, r2, #0x80
                  0xE121F002,    // msr cpsr_c, r2     IRQ unmasked
                  0xE3E01EFF,    // mvn r1, #0xFF0
                  0xE3C1100F,    // bic r1, r1, #0xF    -> the peripherals
                  0xE59F3000,    // ldr r3, [pc]  -> the program's address
                  0xE12FFF13,    // bx r3
                  thumb ? kRom + 1 : kRom});
}

// Twenty turns of: fifty turns of a register-only loop, a peripheral read,
// a store and a load on the stack.
void putArmProgram(TracingBoard &b) {
  b.putRom32(kRom, {0xE3A06014,                                // mov r6, #20
                  0xE3A02032,                                // +0x04 outer: mov r2, #50
                  0xE0800002,                                // +0x08 inner: add r0, r0, r2
                  0xE0233000,                                // eor r3, r3, r0
                  0xE0844083,                                // add r4, r4, r3, lsl #1
                  0xE2522001,                                // subs r2, r2, #1
                  armBranch(kRom + 0x18, kRom + 0x08, 0x1),              // bne inner
                  0xE5915010,                                // ldr r5, [r1, #16]
                  0xE0877005,                                // add r7, r7, r5
                  0xE52D7004,                                // str r7, [sp, #-4]!
                  0xE49D7004,                                // ldr r7, [sp], #4
                  0xE2566001,                                // subs r6, r6, #1
                  armBranch(kRom + 0x30, kRom + 0x04, 0x1),              // bne outer
                  0xE5810000,                                // str r0, [r1]    stop
                  0xEAFFFFFE});                              // b .
}

void putThumbProgram(TracingBoard &b) {
  b.putRom16(kRom, {0x2614,                 // movs r6, #20
                  0x2232,                 // +0x02 outer: movs r2, #50
                  0x1880,                 // +0x04 inner: adds r0, r0, r2
                  0x4043,                 // eors r3, r0
                  0x005D,                 // lsls r5, r3, #1
                  0x1964,                 // adds r4, r4, r5
                  0x3A01,                 // subs r2, #1
                  thumbBne(kRom + 0x0E, kRom + 0x04), // bne inner
                  0x690D,                 // ldr r5, [r1, #16]
                  0x197F,                 // adds r7, r7, r5
                  0xB480,                 // push {r7}
                  0xBC80,                 // pop {r7}
                  0x3E01,                 // subs r6, #1
                  thumbBne(kRom + 0x1A, kRom + 0x02), // bne outer
                  0x6008,                 // str r0, [r1]    stop
                  0xE7FE});               // b .
}

struct Outcome {
  std::vector<Seen> seen;
  cpu::CoreState state;
  uint64_t countedWhole;
};

Outcome runProgram(bool thumb, uint64_t step, bool blocks) {
  TracingBoard b(step, blocks);
  putFrame(b, thumb);
  if (thumb) {
    putThumbProgram(b);
  } else {
    putArmProgram(b);
  }
  b.core.setCycleLimit(step);
  // The run ends at every stop write; the program is run twice from the
  // start, as a board runs its code again after a reset, so that its blocks
  // are hot the second time.
  for (int pass = 0; pass < 2; ++pass) {
    b.core.setRegister(15, 0);
    b.core.setRegister(16, 0xD3);  // supervisor, IRQ and FIQ masked, ARM state
    EXPECT_EQ(b.core.run(), cpu::RunEnd::Stopped);
  }
  return {b.seen, b.core.state(), b.core.blocksCountedWhole()};
}

class BlockCounting : public ::testing::TestWithParam<std::tuple<bool, uint64_t>> {};

TEST_P(BlockCounting, SeesAndEndsExactlyAsTheHookOnEveryInstruction) {
  const auto [thumb, step] = GetParam();
  const Outcome hooked = runProgram(thumb, step, false);
  const Outcome whole = runProgram(thumb, step, true);
  EXPECT_EQ(hooked.countedWhole, 0u);
  EXPECT_GT(whole.countedWhole, 0u) << "the loop was not counted whole: the comparison shows nothing";
  for (size_t i = 0; i < std::min(hooked.seen.size(), whole.seen.size()); ++i) {
    const Seen &h = hooked.seen[i], &w = whole.seen[i];
    ASSERT_EQ(w, h) << "event " << i << ": '" << h.what << "' at " << h.instructions << " instructions, "
                    << h.cycles << " cycles, pc " << std::hex << h.pc << std::dec << "; counting blocks whole: '"
                    << w.what << "' at " << w.instructions << ", " << w.cycles << ", pc " << std::hex << w.pc;
  }
  ASSERT_EQ(whole.seen.size(), hooked.seen.size());
  EXPECT_EQ(whole.state.interruptsTaken, hooked.state.interruptsTaken);
  EXPECT_GT(hooked.state.interruptsTaken, 0u) << hooked.state.instructions << " instructions, " << hooked.seen.size() << " events";
  EXPECT_TRUE(whole.state == hooked.state) << "instructions " << whole.state.instructions << " / "
                                           << hooked.state.instructions << ", cycles " << whole.state.cycles
                                           << " / " << hooked.state.cycles;
}

// Limits every cycle, at odd steps that fall anywhere inside the loop, and
// far apart.
INSTANTIATE_TEST_SUITE_P(ArmAndThumb, BlockCounting,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(1u, 2u, 3u, 5u, 7u, 11u, 37u, 64u, 997u, 4096u)),
                         [](const auto &param) {
                           return std::string(std::get<0>(param.param) ? "thumb" : "arm") + "_every_" +
                                  std::to_string(std::get<1>(param.param));
                         });

// Which blocks are register-only, and where Unicorn's translator ends them.
struct ShapeCase {
  const char *name;
  std::vector<uint32_t> code;  // ARM words, or Thumb halfwords
  bool thumb;
  uint32_t address;
  bool registersOnly;
  uint32_t instructions, size;
};

const ShapeCase kShapeCases[] = {
    {"arm_data_and_branch", {0xE0800002, 0xE2522001, 0x1AFFFFFC}, false, 0x100, true, 3, 12},
    {"arm_multiplies", {0xE0000291, 0xE0A32190, 0xEAFFFFFE}, false, 0x100, true, 3, 12},  // mul, umlal, b
    {"arm_loop_to_itself", {0xE2522001, 0x1AFFFFFD}, false, 0x100, true, 2, 8},       // subs; bne the first
    {"arm_loop_to_its_second", {0xE1A00000, 0xE2522001, 0x1AFFFFFD}, false, 0x100, false, 0, 0},
    {"arm_bx", {0xE1A00000, 0xE12FFF1E}, false, 0x100, false, 0, 0},  // a computed exit
    {"arm_mov_pc", {0xE1A00000, 0xE1A0F00E}, false, 0x100, false, 0, 0},
    {"arm_page_end_ends_it", {0xE1A00000, 0xE1A00000, 0xE1A00000}, false, 0x3F8, true, 2, 8},
    {"arm_ldr", {0xE1A00000, 0xE5910000, 0xEAFFFFFE}, false, 0x100, false, 0, 0},
    {"arm_str", {0xE5810000}, false, 0x100, false, 0, 0},
    {"arm_ldm", {0xE8BD0003}, false, 0x100, false, 0, 0},
    {"arm_swp", {0xE1010092}, false, 0x100, false, 0, 0},
    {"arm_ldrh", {0xE1D100B0}, false, 0x100, false, 0, 0},
    {"arm_mrs", {0xE10F0000}, false, 0x100, false, 0, 0},
    {"arm_msr", {0xE121F000}, false, 0x100, false, 0, 0},
    {"arm_msr_immediate", {0xE321F0D3}, false, 0x100, false, 0, 0},
    {"arm_movs_pc_lr", {0xE1B0F00E}, false, 0x100, false, 0, 0},
    {"arm_swi", {0xEF000000}, false, 0x100, false, 0, 0},
    {"arm_mcr", {0xEE010F10}, false, 0x100, false, 0, 0},
    {"arm_undefined", {0xE7F000F0}, false, 0x100, false, 0, 0},
    {"arm_never_condition", {0xF1A00000}, false, 0x100, false, 0, 0},
    {"arm_mul_into_pc", {0xE00F0291}, false, 0x100, false, 0, 0},
    {"thumb_alu_and_branch", {0x1880, 0x4043, 0x3A01, 0xD1FB}, true, 0x100, true, 4, 8},
    {"thumb_sp_pc_add", {0xB082, 0xA801, 0xE7FE}, true, 0x100, true, 3, 6},  // sub sp; add r0, sp; b
    {"thumb_bl_pair_is_one", {0x2000, 0xF000, 0xF800}, true, 0x100, true, 2, 6},
    {"thumb_bl_to_its_second", {0x2000, 0xF7FF, 0xFFFE}, true, 0x100, false, 0, 0},
    {"thumb_b_to_its_second", {0x2000, 0x3A01, 0xE7FD}, true, 0x100, false, 0, 0},
    {"thumb_bx", {0x2000, 0x4770}, true, 0x100, false, 0, 0},
    {"thumb_mov_pc", {0x2000, 0x46F7}, true, 0x100, false, 0, 0},
    {"thumb_page_end", {0x2000, 0x2000, 0x2000}, true, 0x3FC, true, 2, 4},
    {"thumb_ldr", {0x2000, 0x6808}, true, 0x100, false, 0, 0},
    {"thumb_ldr_pc", {0x4801}, true, 0x100, false, 0, 0},
    {"thumb_push", {0xB500}, true, 0x100, false, 0, 0},
    {"thumb_ldmia", {0xC903}, true, 0x100, false, 0, 0},
    {"thumb_swi", {0xDF00}, true, 0x100, false, 0, 0},
    {"thumb_blx_register", {0x4780}, true, 0x100, false, 0, 0},
    {"thumb_bl_prefix_alone", {0xF000, 0x2000}, true, 0x100, false, 0, 0},
    {"thumb_bl_prefix_at_page_end", {0xF000, 0xF800}, true, 0x3FE, false, 0, 0},
};

class RegisterBlock : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(RegisterBlock, KnowsWhatTouchesOnlyRegistersAndWhereTheBlockEnds) {
  const ShapeCase &c = GetParam();
  std::vector<uint8_t> bytes;
  for (uint32_t v : c.code) {
    for (unsigned i = 0; i < (c.thumb ? 2u : 4u); ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  const cpu::BlockShape shape =
      cpu::registerOnlyBlock(bytes.data(), static_cast<uint32_t>(bytes.size()), c.address, c.thumb, 32);
  EXPECT_EQ(shape.registersOnly, c.registersOnly);
  if (c.registersOnly) {
    EXPECT_EQ(shape.instructions, c.instructions);
    EXPECT_EQ(shape.size, c.size);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RegisterBlock, ::testing::ValuesIn(kShapeCases),
                         [](const auto &param) { return std::string(param.param.name); });

}  // namespace
