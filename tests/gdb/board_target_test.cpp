// The emulated board as the server's target, on the board preset's image:
// breakpoints, watchpoints, steps in both states and through interrupts,
// faults, memory and time as a debugger meets them.
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "board_target.h"

namespace {

using gdb::RunMode;
using gdb::StopCause;
using gdb::StopEvent;
using gdb::WatchKind;

constexpr std::uint32_t kTryCounter = 0x00300010;  // TheApplication.tryCounter in backup RAM
constexpr std::uint32_t kThumb = 1U << 5;
constexpr std::uint32_t kModeMask = 0x1F, kModeIrq = 0x12;
constexpr unsigned kDigitSeven = 42, kCompare = 31;

// A stop request after this many polls: a run that should stop by itself
// but does not ends instead of hanging the test.
gdb::StopRequested givingUpAfter(int polls) {
  auto left = std::make_shared<int>(polls);
  return [left] { return --*left < 0; };
}

// Runs to the next entry of Sleep, the key loop's resting point, and taps
// code there.
#define TAP_AT_SLEEP(code)                                      \
  do {                                                          \
    ASSERT_NO_FATAL_FAILURE(runToSleep());                      \
    ASSERT_TRUE(m_target->tapKey(static_cast<unsigned>(code))); \
  } while (false)
// Taps code at the next sleep and runs until KeyPress has had it.
#define HANDLE_KEY(code) ASSERT_NO_FATAL_FAILURE(handleKey(code))

class BoardTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const board::FirmwareImage *image = board_test::RealImage();
    ASSERT_NE(image, nullptr);
    m_image = image;
    m_board = std::make_unique<board::Board>(*image, board::BoardConfig{});
    m_board->powerUp();
    m_target = std::make_unique<gdb::BoardTarget>(*m_board, board::KeyTiming{});
  }
  std::uint32_t symbol(const char *name) {
    const auto address = m_image->symbol(name);
    EXPECT_TRUE(address.has_value()) << name;
    return address.value_or(0);
  }
  // Runs to the next entry of Sleep: a breakpoint there, taken out again.
  void runToSleep() {
    const std::uint32_t sleep = symbol("_Z5Sleepv");
    ASSERT_TRUE(m_target->insertBreakpoint(sleep));
    const StopEvent stop = m_target->run(RunMode::Continue, givingUpAfter(1000));
    m_target->removeBreakpoint(sleep);
    ASSERT_EQ(stop.cause, StopCause::Breakpoint) << stop.report;
    ASSERT_EQ(pc(), sleep);
  }
  void handleKey(unsigned code) {
    TAP_AT_SLEEP(code);
    const std::uint32_t keyPress = symbol("_Z8KeyPressi");
    ASSERT_TRUE(m_target->insertBreakpoint(keyPress));
    const StopEvent stop = m_target->run(RunMode::Continue, givingUpAfter(1000));
    m_target->removeBreakpoint(keyPress);
    ASSERT_EQ(stop.cause, StopCause::Breakpoint) << stop.report;
    ASSERT_EQ(m_target->readRegister(0), code);
  }
  std::uint32_t pc() { return m_target->readRegister(15); }
  std::uint32_t cpsr() { return m_target->readRegister(gdb::kCpsrIndex); }
  std::uint32_t word(std::uint32_t address) {
    const auto bytes = m_target->readMemory(address, 4);
    EXPECT_EQ(bytes.size(), 4U) << std::hex << address;
    if (bytes.size() != 4) return 0;
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | bytes[static_cast<std::size_t>(i)];
    return value;
  }

  const board::FirmwareImage *m_image = nullptr;
  std::unique_ptr<board::Board> m_board;
  std::unique_ptr<gdb::BoardTarget> m_target;
};


TEST_F(BoardTargetTest, ABreakpointStopsBeforeKeyPressWithTheKeyInR0) {
  const std::uint32_t keyPress = symbol("_Z8KeyPressi");
  TAP_AT_SLEEP(kDigitSeven);
  ASSERT_TRUE(m_target->insertBreakpoint(keyPress));
  const StopEvent stop = m_target->run(RunMode::Continue, givingUpAfter(1000));
  ASSERT_EQ(stop.cause, StopCause::Breakpoint) << stop.report;
  EXPECT_EQ(pc(), keyPress);
  EXPECT_EQ(m_target->readRegister(0), static_cast<std::uint32_t>(kDigitSeven));
  EXPECT_NE(cpsr() & kThumb, 0U) << "KeyPress is Thumb code";
  // Going on from the breakpoint does not stop at it again at once.
  m_target->removeBreakpoint(keyPress);
  ASSERT_NO_FATAL_FAILURE(runToSleep());
  EXPECT_EQ(DecodeNumberLine(m_target->displayMemory()), "7");
}

TEST_F(BoardTargetTest, AWriteWatchpointStopsBeforeTheStoreAndTheStepCompletesIt) {
  HANDLE_KEY(kDigitSeven);
  TAP_AT_SLEEP(kCompare);
  const std::uint32_t before = word(kTryCounter);
  ASSERT_TRUE(m_target->insertWatchpoint(WatchKind::Write, kTryCounter, 4));
  const StopEvent stop = m_target->run(RunMode::Continue, givingUpAfter(1000));
  ASSERT_EQ(stop.cause, StopCause::Watchpoint) << stop.report;
  EXPECT_EQ(stop.watchKind, WatchKind::Write);
  EXPECT_EQ(stop.watchAddress, kTryCounter);
  EXPECT_EQ(word(kTryCounter), before) << "the store should not have landed yet";
  const std::uint32_t storeAt = pc();
  ASSERT_TRUE(m_target->removeWatchpoint(WatchKind::Write, kTryCounter, 4));
  EXPECT_EQ(m_target->run(RunMode::Step, givingUpAfter(1000)).cause, StopCause::Step);
  EXPECT_EQ(word(kTryCounter), before + 1);
  EXPECT_EQ(pc(), storeAt + 2) << "one Thumb instruction: the store";
}

TEST_F(BoardTargetTest, AnAccessWatchpointFiresOnTheReadBeforeTheWrite) {
  HANDLE_KEY(kDigitSeven);
  TAP_AT_SLEEP(kCompare);
  ASSERT_TRUE(m_target->insertWatchpoint(WatchKind::Access, kTryCounter, 4));
  const StopEvent read = m_target->run(RunMode::Continue, givingUpAfter(1000));
  ASSERT_EQ(read.cause, StopCause::Watchpoint) << read.report;
  EXPECT_EQ(read.watchKind, WatchKind::Access);
  // Stepped over with the watchpoint out, as gdb does, the write comes next.
  ASSERT_TRUE(m_target->removeWatchpoint(WatchKind::Access, kTryCounter, 4));
  ASSERT_EQ(m_target->run(RunMode::Step, givingUpAfter(1000)).cause, StopCause::Step);
  ASSERT_TRUE(m_target->insertWatchpoint(WatchKind::Access, kTryCounter, 4));
  const StopEvent write = m_target->run(RunMode::Continue, givingUpAfter(1000));
  ASSERT_EQ(write.cause, StopCause::Watchpoint) << write.report;
  EXPECT_GT(pc(), 0U);
  EXPECT_EQ(word(kTryCounter), 0U);
}

TEST_F(BoardTargetTest, StepsInArmStateFromTheResetVectorAndInThumbState) {
  // The reset vector is ARM code in flash at 0; its first instruction loads the PC.
  EXPECT_EQ(pc(), 0U);
  EXPECT_EQ(cpsr() & kThumb, 0U);
  ASSERT_EQ(m_target->run(RunMode::Step, givingUpAfter(100)).cause, StopCause::Step);
  EXPECT_EQ(cpsr() & kThumb, 0U);
  EXPECT_EQ(pc(), symbol("resetHandler"));
  ASSERT_EQ(m_target->run(RunMode::Step, givingUpAfter(100)).cause, StopCause::Step);
  EXPECT_EQ(pc(), symbol("linked"));
  // Thumb: from KeyPress's first instruction to its second.
  const std::uint32_t keyPress = symbol("_Z8KeyPressi");
  TAP_AT_SLEEP(kDigitSeven);
  ASSERT_TRUE(m_target->insertBreakpoint(keyPress));
  ASSERT_EQ(m_target->run(RunMode::Continue, givingUpAfter(1000)).cause, StopCause::Breakpoint);
  ASSERT_EQ(m_target->run(RunMode::Step, givingUpAfter(100)).cause, StopCause::Step);
  EXPECT_EQ(pc(), keyPress + 2);
  EXPECT_NE(cpsr() & kThumb, 0U);
}

TEST_F(BoardTargetTest, AStepEntersAnInterruptHandlerAndStepsOutOfIt) {
  TAP_AT_SLEEP(kDigitSeven);
  ASSERT_TRUE(m_target->insertBreakpoint(symbol("_Z8KeyPressi")));
  ASSERT_EQ(m_target->run(RunMode::Continue, givingUpAfter(1000)).cause, StopCause::Breakpoint);
  m_target->removeBreakpoint(symbol("_Z8KeyPressi"));
  std::uint32_t interrupted = 0, interruptedCpsr = 0;
  bool entered = false;
  for (int i = 0; i < 200000 && !entered; ++i) {
    interrupted = pc();
    interruptedCpsr = cpsr();
    ASSERT_EQ(m_target->run(RunMode::Step, givingUpAfter(1000)).cause, StopCause::Step);
    entered = (cpsr() & kModeMask) == kModeIrq && pc() == 0x18;
  }
  ASSERT_TRUE(entered) << "no interrupt within the steps";
  // The ARM7TDMI's entry: ARM state, IRQ masked, LR = next instruction + 4.
  EXPECT_EQ(cpsr() & kThumb, 0U);
  EXPECT_NE(cpsr() & 0x80U, 0U);
  EXPECT_EQ(m_target->readRegister(14), interrupted + 4);
  bool back = false;
  for (int i = 0; i < 200000 && !back; ++i) {
    ASSERT_EQ(m_target->run(RunMode::Step, givingUpAfter(1000)).cause, StopCause::Step);
    back = pc() == interrupted && cpsr() == interruptedCpsr;
  }
  EXPECT_TRUE(back) << "the handler did not return to " << std::hex << interrupted;
}

TEST_F(BoardTargetTest, StepsOverInterruptsNeverShowTheHandler) {
  TAP_AT_SLEEP(kDigitSeven);
  ASSERT_TRUE(m_target->insertBreakpoint(symbol("_Z8KeyPressi")));
  ASSERT_EQ(m_target->run(RunMode::Continue, givingUpAfter(1000)).cause, StopCause::Breakpoint);
  m_target->removeBreakpoint(symbol("_Z8KeyPressi"));
  const std::uint64_t taken = m_board->core().interruptsTaken();
  int steps = 0;
  for (; steps < 200000 && m_board->core().interruptsTaken() < taken + 2; ++steps) {
    ASSERT_EQ(m_target->run(RunMode::StepOverInterrupts, givingUpAfter(1000)).cause, StopCause::Step);
    ASSERT_NE(cpsr() & kModeMask, kModeIrq) << "step " << steps << " stopped in the handler at " << std::hex << pc();
    ASSERT_GE(pc(), 0x00100000U) << "step " << steps << " stopped at a vector";
  }
  EXPECT_GE(m_board->core().interruptsTaken(), taken + 2) << "no interrupts in " << steps << " steps";
}

TEST_F(BoardTargetTest, AFaultStopsWithItsReportAndAResetClearsIt) {
  ASSERT_NO_FATAL_FAILURE(runToSleep());
  // A Thumb undefined instruction written over the flash where the core stands.
  const std::uint32_t at = pc();
  ASSERT_TRUE(m_target->writeMemory(at, {0x00, 0xDE}));
  EXPECT_EQ(m_target->readMemory(at, 2), (std::vector<std::uint8_t>{0x00, 0xDE}));
  EXPECT_EQ(m_board->chip().read(at, 2), 0xDE00U) << "the chip's copy of the flash follows";
  const StopEvent stop = m_target->run(RunMode::Continue, givingUpAfter(1000));
  ASSERT_EQ(stop.cause, StopCause::Fault);
  EXPECT_EQ(stop.fault, gdb::Fault::UndefinedInstruction);
  EXPECT_NE(stop.report.find("undefined"), std::string::npos) << stop.report;
  EXPECT_NE(stop.report.find("Sleep"), std::string::npos) << stop.report;
  // Going on meets the same fault again; a power-up with the flash mended runs.
  EXPECT_EQ(m_target->run(RunMode::Continue, givingUpAfter(10)).cause, StopCause::Fault);
  const auto original = m_image->flash();
  ASSERT_TRUE(m_target->writeMemory(at, {original[at - 0x00100000], original[at - 0x00100000 + 1]}));
  m_target->reset(gdb::ResetKind::PowerUp);
  EXPECT_EQ(pc(), 0U);
  ASSERT_NO_FATAL_FAILURE(runToSleep());
}

TEST_F(BoardTargetTest, PeripheralRegistersAreReadWhereAskedAndUndecodedOnesFailWithoutAFault) {
  EXPECT_EQ(word(0xFFFFF240), 0x27330740U) << "debug unit CIDR";
  EXPECT_TRUE(m_target->readMemory(0xFFFFEF00, 4).empty()) << "an address no peripheral decodes";
  EXPECT_FALSE(m_target->writeMemory(0xFFFFF240, {1, 2})) << "a part of a register";
  EXPECT_FALSE(m_target->insertWatchpoint(WatchKind::Write, 0xFFFFF430, 4)) << "peripherals cannot be watched";
  // A read that runs from memory into nothing stops where memory ends.
  EXPECT_EQ(m_target->readMemory(0x00300800 - 2, 8).size(), 2U);
  ASSERT_NO_FATAL_FAILURE(runToSleep());  // the core met no bus error of the debugger's
  EXPECT_FALSE(m_board->faulted());
}

TEST_F(BoardTargetTest, VirtualTimeStandsStillWhileTheCoreIsStopped) {
  ASSERT_NO_FATAL_FAILURE(runToSleep());
  const std::uint64_t at = m_board->now();
  const std::uint64_t ns = m_target->virtualTimeNs();
  word(0xFFFFF240);
  word(kTryCounter);
  m_target->writeRegister(0, 5);
  m_target->insertBreakpoint(0x00100100);
  m_target->removeBreakpoint(0x00100100);
  m_target->displayMemory();
  m_target->powerReport();
  EXPECT_EQ(m_board->now(), at);
  EXPECT_EQ(m_target->virtualTimeNs(), ns);
  EXPECT_EQ(ns, at * 1000000000ULL / chip::kSlowClockHz);
  // A run that is stopped at once still moves on, by at most one slice.
  EXPECT_EQ(m_target->run(RunMode::Continue, givingUpAfter(0)).cause, StopCause::Interrupt);
  EXPECT_GT(m_board->now(), at);
  EXPECT_LE(m_board->now(), at + chip::kSlowClockHz / 100);
}

// The program's wall-clock pacing starts again as each run begins: the
// call comes before the run's first slice, once per run.
TEST_F(BoardTargetTest, EveryRunSaysSoBeforeItsFirstSlice) {
  std::vector<std::uint64_t> begunAt;
  m_target->setBeforeRun([&] { begunAt.push_back(m_board->now()); });
  const std::uint64_t first = m_board->now();
  m_target->run(RunMode::Continue, givingUpAfter(3));
  const std::uint64_t second = m_board->now();
  ASSERT_GT(second, first);
  m_target->run(RunMode::Step, givingUpAfter(0));
  EXPECT_EQ(begunAt, (std::vector<std::uint64_t>{first, second}));
}

TEST_F(BoardTargetTest, AWakeUpResetKeepsTheGameAndAPowerUpStartsAfresh) {
  HANDLE_KEY(kDigitSeven);
  ASSERT_NO_FATAL_FAILURE(runToSleep());
  ASSERT_EQ(DecodeNumberLine(m_target->displayMemory()), "7");
  m_target->reset(gdb::ResetKind::WakeUp);
  EXPECT_EQ(m_board->chip().resetType(), chip::ResetType::WakeUp);
  EXPECT_EQ(pc(), 0U);
  ASSERT_NO_FATAL_FAILURE(runToSleep());
  EXPECT_EQ(DecodeNumberLine(m_target->displayMemory()), "7");
  m_target->reset(gdb::ResetKind::PowerUp);
  EXPECT_EQ(m_board->chip().resetType(), chip::ResetType::PowerUp);
  ASSERT_NO_FATAL_FAILURE(runToSleep());
  EXPECT_EQ(DecodeNumberLine(m_target->displayMemory()), "0");
}

// Going back over a power-up reset and the keys before and after it: the
// board at the first key's hit again, every byte of its state as it was;
// and back at the oldest point, the history says so.
TEST_F(BoardTargetTest, GoingBackCrossesAResetToTheSameBoard) {
  HANDLE_KEY(kDigitSeven);
  const std::vector<std::uint8_t> atFirstHit = m_board->saveState();
  const std::uint32_t keyPress = symbol("_Z8KeyPressi");
  ASSERT_NO_FATAL_FAILURE(runToSleep());
  m_target->reset(gdb::ResetKind::PowerUp);
  HANDLE_KEY(kCompare);
  ASSERT_TRUE(m_target->insertBreakpoint(keyPress));
  const StopEvent back = m_target->reverse(RunMode::Continue);
  EXPECT_EQ(back.cause, StopCause::Breakpoint);
  EXPECT_FALSE(back.historyBegin);
  EXPECT_EQ(m_target->readRegister(0), kDigitSeven);
  EXPECT_TRUE(m_board->saveState() == atFirstHit) << "the board as it was at the first hit";

  // One step back and one forward: the same board again.
  const StopEvent stepBack = m_target->reverse(RunMode::Step);
  EXPECT_EQ(stepBack.cause, StopCause::Step);
  EXPECT_NE(pc(), keyPress);
  m_target->removeBreakpoint(keyPress);
  m_target->run(RunMode::Step, givingUpAfter(1000));
  EXPECT_EQ(pc(), keyPress);
  const std::vector<std::uint8_t> stepped = m_board->saveState();
  EXPECT_TRUE(stepped == atFirstHit);

  // No hit before the first: back to where the history begins.
  const StopEvent start = m_target->reverse(RunMode::Continue);
  EXPECT_TRUE(start.historyBegin);
  EXPECT_EQ(pc(), 0U) << "the board as powered up";
}

}  // namespace
