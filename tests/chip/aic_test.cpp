// Interrupt controller: priorities, the vector read and its level stack,
// protect mode, end of interrupt, spurious vector, edge and level sources.
#include <gtest/gtest.h>

#include "chip_registers.h"

using namespace chiptest;

namespace {

// Source type field of an SMR, above the priority in the low three bits: set means edge-triggered,
// clear means level-sensitive.
constexpr uint32_t kEdge = 1u << 5;

// Source s gets the vector 0x1000 + s, so the value read from IVR names the source taken;
// 0xDEAD0000 matches none of them and marks a spurious read.
class AicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write32(c, kAicSpu, 0xDEAD0000);
    for (uint32_t s = 0; s < 32; ++s) write32(c, kAicSvr + 4 * s, 0x1000 + s);
  }
  // An edge-triggered source at a priority, enabled, made pending by software.
  void raise(uint32_t source, uint32_t priority) {
    // The edge type has to be in place before the ISCR write, because software can set only edge
    // sources pending.
    write32(c, kAicSmr + 4 * source, kEdge | priority);
    write32(c, kAicIecr, 1u << source);
    write32(c, kAicIscr, 1u << source);
  }
  // Outside protect mode this read is an action: it takes the interrupt, pushes its level and
  // clears an edge source. Call it once for each interrupt to be taken.
  uint32_t ivr() { return read32(c, kAicIvr); }
  chip::Chip c;
};

struct PriorityCase {
  const char *name;
  std::vector<std::pair<uint32_t, uint32_t>> sources;  // source, priority
  // The source number; the test adds 0x1000 to get the vector.
  uint32_t expected;
};

class AicPriority : public AicTest, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(AicPriority, VectorReadSelectsHighestPriorityThenLowestNumber) {
  // All sources are pending before the one vector read, so the order of raising must not matter:
  // in the tie, 14 is raised first and 3 still wins.
  for (auto [source, priority] : GetParam().sources) raise(source, priority);
  EXPECT_TRUE(c.irqLine());
  EXPECT_EQ(ivr(), 0x1000 + GetParam().expected);
  EXPECT_EQ(read32(c, kAicIsr), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AicPriority,
                         ::testing::Values(PriorityCase{"single", {{12, 0}}, 12},
                                           PriorityCase{"higher_wins", {{2, 1}, {13, 6}, {4, 3}}, 13},
                                           PriorityCase{"tie_lowest_number", {{14, 5}, {3, 5}, {9, 5}}, 3},
                                           PriorityCase{"seven_highest", {{1, 7}, {31, 6}}, 1},
                                           PriorityCase{"top_source", {{31, 4}, {30, 2}}, 31}),
                         [](const auto &testCase) { return testCase.param.name; });

// Levels in service go 2, then 2 and 6, then 2, then none. Source 9 at level 1 stays pending all
// the while and gets through only when the stack is empty.
TEST_F(AicTest, NestingFollowsTheLevelStack) {
  raise(5, 2);
  EXPECT_EQ(ivr(), 0x1005u);
  EXPECT_FALSE(c.irqLine()) << "the source in service masks its own level";
  raise(9, 1);
  EXPECT_FALSE(c.irqLine()) << "a lower level waits";
  raise(12, 6);
  EXPECT_TRUE(c.irqLine()) << "a higher level interrupts";
  EXPECT_EQ(ivr(), 0x100Cu);
  write32(c, kAicEoicr, 0);
  EXPECT_EQ(read32(c, kAicIsr), 5u) << "back to the interrupted level";
  EXPECT_FALSE(c.irqLine());
  write32(c, kAicEoicr, 0);
  EXPECT_TRUE(c.irqLine()) << "the waiting lower level after the last end of interrupt";
  EXPECT_EQ(ivr(), 0x1009u);
}

TEST_F(AicTest, EightEndsOfInterruptEmptyAFullStack) {
  // Rising levels let each source interrupt the one before, so the eight reads stack levels 0 to 7
  // with no end of interrupt between them.
  for (uint32_t level = 0; level < 8; ++level) {
    raise(level + 2, level);
    EXPECT_EQ(ivr(), 0x1000 + level + 2);
  }
  for (int i = 0; i < 8; ++i) write32(c, kAicEoicr, 0);
  EXPECT_EQ(read32(c, kAicIsr), 0u);
  // Level 0 is the sharpest probe: a single level left on the stack would hold it back.
  raise(20, 0);
  EXPECT_TRUE(c.irqLine()) << "the lowest level is accepted again";
}

TEST_F(AicTest, NothingPendingReadsTheSpuriousVector) {
  EXPECT_EQ(ivr(), 0xDEAD0000u);
  raise(7, 3);
  write32(c, kAicIdcr, 1u << 7);
  EXPECT_FALSE(c.irqLine()) << "a disabled source does not interrupt";
  EXPECT_EQ(ivr(), 0xDEAD0000u);
  // The request outlived the disable, so enabling the source is enough and no new ISCR write is
  // needed.
  write32(c, kAicIecr, 1u << 7);
  EXPECT_EQ(ivr(), 0x1007u) << "a spurious read pushed nothing";
}

TEST_F(AicTest, EdgeSourceIsClearedByTheVectorReadOrByIccr) {
  raise(6, 1);
  EXPECT_EQ(read32(c, kAicIpr) & (1u << 6), 1u << 6);
  ivr();
  EXPECT_EQ(read32(c, kAicIpr) & (1u << 6), 0u);
  // Ends the first service; otherwise level 1 would still be masked and the low line at the end
  // would not show that ICCR cleared the request.
  write32(c, kAicEoicr, 0);
  raise(6, 1);
  write32(c, kAicIccr, 1u << 6);
  EXPECT_FALSE(c.irqLine());
}

TEST_F(AicTest, ProtectModeAcknowledgesOnTheWriteOnly) {
  write32(c, kAicDcr, 1);
  raise(4, 2);
  EXPECT_EQ(ivr(), 0x1004u);
  EXPECT_EQ(ivr(), 0x1004u) << "the read has no side effect";
  EXPECT_TRUE(c.irqLine());
  EXPECT_EQ(read32(c, kAicIsr), 0u);
  // In protect mode this write does what the read does otherwise: source 4 enters service and its
  // request is cleared.
  write32(c, kAicIvr, 0);
  EXPECT_EQ(read32(c, kAicIsr), 4u);
  EXPECT_FALSE(c.irqLine());
}

TEST_F(AicTest, LevelSourceStaysPendingUntilThePeripheralIsServed) {
  // PIOC change interrupt, level-sensitive (the reset source type).
  write32(c, kPmcPcer, 1u << 4);
  // Priority 3 without kEdge, so the controller follows the peripheral's request instead of
  // latching it.
  write32(c, kAicSmr + 4 * 4, 3);
  write32(c, kAicIecr, 1u << 4);
  write32(c, kPioC + kPioIer, 1u << 3);
  // Reading the PIO's ISR clears its change flags, so that only the pin changes below can raise
  // the interrupt.
  read32(c, kPioC + kPioIsr);
  c.setPinInput(chip::PioC, 3, true);
  write32(c, kPioC + kPioPudr, 1u << 3);
  c.setPinInput(chip::PioC, 3, false);
  ASSERT_TRUE(c.irqLine());
  EXPECT_EQ(ivr(), 0x1004u);
  write32(c, kAicEoicr, 0);
  EXPECT_TRUE(c.irqLine()) << "the change flag is still set";
  // This read removes the cause. The end of interrupt only popped the level, and the flag still
  // set raised the line again.
  read32(c, kPioC + kPioIsr);
  EXPECT_FALSE(c.irqLine());
}

TEST_F(AicTest, FastInterruptUsesSourceZero) {
  raise(0, 0);
  EXPECT_TRUE(c.fiqLine());
  EXPECT_FALSE(c.irqLine()) << "source 0 never drives the IRQ line";
  // The FVR read acknowledges source 0 as an IVR read does the others, which is why the FIQ line
  // is down afterwards.
  EXPECT_EQ(read32(c, kAicFvr), 0x1000u);
  EXPECT_FALSE(c.fiqLine());
}

TEST_F(AicTest, GeneralMaskHoldsBothLines) {
  raise(0, 0);
  raise(3, 3);
  // Bit 1 of DCR is the general mask; both requests are already pending when it is set.
  write32(c, kAicDcr, 2);
  EXPECT_FALSE(c.irqLine());
  EXPECT_FALSE(c.fiqLine());
}

TEST_F(AicTest, LineChangesAreReported) {
  EventLog log;
  c.setListener(&log);
  raise(3, 3);
  ivr();
  write32(c, kAicEoicr, 0);
  // Three steps but two events: the vector read already lowered the line, so the end of interrupt
  // changes nothing.
  EXPECT_EQ(log.events, (std::vector<std::string>{"irq 1 fiq 0", "irq 0 fiq 0"}));
}

}  // namespace
