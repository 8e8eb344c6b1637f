// Low-level initialisation, the default handlers and the RAM remap.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "at91sam7l128.h"
#include "board.h"
#include "board_harness.h"
#include "chip_access.h"

namespace {

// Filter for board.writes: it keeps the registers whose write order the test fixes, so writes
// elsewhere do not disturb the comparison. The 0x200 bytes from the AIC base take in its vectors
// as well as its command registers.
bool InitWord(std::uint32_t address) {
  return address == at91::kPmcMckr || address == at91::kWdtMr ||
         (address >= at91::kAicBase && address < at91::kAicBase + 0x200) ||
         address == at91::kMcRcr;
}

class LowLevel : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each one starts with a chip as after a
  // power-up, before any remap.
  Board board;
};

TEST_F(LowLevel, InitialisesClockWatchdogAndInterruptControllerInOrder) {
  // Read in a run of their own before the trace starts, so that this run adds nothing to the
  // compared writes.
  std::uint32_t fiq = 0, irq = 0, spurious = 0;
  board.run([&] {
    fiq = HandlerWord(defaultFiqHandler);
    irq = HandlerWord(defaultIrqHandler);
    spurious = HandlerWord(defaultSpuriousHandler);
  });
  board.startTrace();
  const RunResult result = board.run([] { LowLevelInit(); });
  board.stopTrace();
  ASSERT_EQ(result.stalled, "returned");

  std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {at91::kPmcMckr, 0x00000001},
      {at91::kPmcMckr, 0x00000001},  // written back with its own value
      {at91::kWdtMr, 0x1FFF21FF},
      {at91::kAicIdcr, 0xFFFFFFFF},
      {at91::aicSvr(0), fiq}};
  // Source 0 is the FIQ and has its own handler; the loop stops at 30 because source 31 must keep
  // its vector.
  for (unsigned source = 1; source <= 30; ++source) expected.emplace_back(at91::aicSvr(source), irq);
  expected.emplace_back(at91::kAicSpu, spurious);
  // The interrupt controller nests up to eight priority levels, so eight end-of-interrupt commands
  // empty its stack whatever was in service.
  for (int i = 0; i < 8; ++i) expected.emplace_back(at91::kAicEoicr, 0);
  expected.emplace_back(at91::kAicDcr, 1);
  expected.emplace_back(at91::kMcRcr, 1);  // RAM was not at 0 after the power-up
  EXPECT_EQ(board.writes(InitWord), expected);

  // Each master-clock write is followed by a wait for the master clock.
  std::vector<std::string> order;
  // Repeated polls that find the clock ready collapse into one "ready", and polls that find it not
  // ready are skipped. Two master-clock writes without a successful poll between them would show
  // up as "mckr", "mckr".
  for (const auto &access : board.trace) {
    if (access.address == at91::kPmcMckr && access.write) order.emplace_back("mckr");
    if (access.address == at91::kPmcSr && (order.empty() || order.back() != "ready")) {
      if ((access.value & at91::kPmcSrMasterReady) != 0) order.emplace_back("ready");
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"mckr", "ready", "mckr", "ready"}));
}

TEST_F(LowLevel, LeavesSource31AndMapsRamAtZero) {
  std::uint32_t svr31 = 0, atZero = 0;
  board.run([&] {
    // A recognisable value set beforehand: if the vector loop ran one source too far, it would be
    // overwritten.
    WriteChip(at91::aicSvr(31), 0x00123450);
    LowLevelInit();
    svr31 = ReadChip(at91::aicSvr(31));
    WriteChip(at91::kRamBase + 0x40, 0xCAFEF00D);
    atZero = ReadChip(0x40);
  });
  EXPECT_EQ(svr31, 0x00123450u);
  EXPECT_EQ(atZero, 0xCAFEF00Du);
}

// The remap bit toggles, so a second remap must not hand address 0 back to
// flash; the probe word must come back unchanged.
TEST_F(LowLevel, RemapIsLeftAloneWhenRamIsAlreadyAtZero) {
  std::uint32_t atZero = 0, probe = 0;
  board.startTrace();
  board.run([&] {
    BOARD_RemapRam();
    WriteChip(at91::kRamBase + 8, 0x5EED1234);
    BOARD_RemapRam();
    probe = ReadChip(at91::kRamBase + 8);
    WriteChip(at91::kRamBase + 0x44, 0x0BADCAFE);
    atZero = ReadChip(0x44);
  });
  board.stopTrace();
  EXPECT_EQ(atZero, 0x0BADCAFEu);
  EXPECT_EQ(probe, 0x5EED1234u);
  // One write for two calls: a second write would toggle address 0 back to flash.
  EXPECT_EQ(board.writes([](std::uint32_t a) { return a == at91::kMcRcr; }).size(), 1u);
}

class DefaultHandler : public ::testing::TestWithParam<TInterruptHandler> {};

// Names follow the order of the handlers in the instantiation below; a handler added there needs a
// name here, since test names must be unique.
const char *HandlerName(std::size_t index) {
  static const char *const kNames[] = {"fiq", "irq", "spurious"};
  return index < std::size(kNames) ? kNames[index] : "unknown";
}

TEST_P(DefaultHandler, ResetsTheChip) {
  Board board;
  const RunResult result = board.run([] { GetParam()(); });
  EXPECT_EQ(result.end, RunEnd::Reset);
}

INSTANTIATE_TEST_SUITE_P(All, DefaultHandler,
                         ::testing::Values(defaultFiqHandler, defaultIrqHandler,
                                           defaultSpuriousHandler),
                         [](const auto &test) { return std::string(HandlerName(test.index)); });

// An enabled source without a handler of its own restarts the board through
// the default handler that LowLevelInit installed.
TEST(DefaultHandlerInstalled, UnhandledInterruptResetsTheBoard) {
  Board board;
  const RunResult result = board.run(
      [] {
        // Must come first, because it switches all interrupt sources off and would undo the enable
        // below.
        LowLevelInit();
        // Timer 0 compare interrupt, enabled without its driver.
        WriteChip(at91::kPmcPcer, at91::sourceBit(at91::kIdTc0));
        const std::uint32_t tc = at91::tcChannel(0);
        WriteChip(tc + at91::kTcCmr, at91::kTcCmrResetOnRc);
        WriteChip(tc + at91::kTcRc, 10);
        WriteChip(tc + at91::kTcIer, at91::kTcSrRcCompare);
        WriteChip(at91::kAicIecr, at91::sourceBit(at91::kIdTc0));
        // Started last, once compare value, interrupt enable and vector are in place.
        WriteChip(tc + at91::kTcCcr, at91::kTcCcrClockOn | at91::kTcCcrTrigger);
        // Keeps the processor busy while the timer counts to 10. The loop is bounded, so without a
        // reset the body returns and the check of the run's end fails.
        for (int i = 0; i < 1000; ++i) (void)ReadChip(at91::kPmcSr);
      },
      true);
  EXPECT_EQ(result.end, RunEnd::Reset);
  // The reset type tells the handler's own restart from one by the watchdog.
  EXPECT_EQ(result.resetType, chip::ResetType::Software);
}

}  // namespace
