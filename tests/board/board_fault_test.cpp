// Faults in the image end the run with a report, never a crash and never a
// silent continue: tiny bad images built in memory, a fault planted in a
// copy of the real image, and the program's exit code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "board_fixture.h"
#include "read_file.h"

namespace {

std::vector<uint8_t> armWords(std::vector<uint32_t> words) {
  std::vector<uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// Code at the start of flash runs from address 0 after the reset.
struct ImageFault {
  const char *name;
  std::vector<uint32_t> code;
  cpu::FaultKind kind;
  uint32_t pc;
  const char *reportNames;  // what the report must say
};

const ImageFault kImageFaults[] = {
    {"undefined_instruction", {0xE1A00000, 0xE7F000F0}, cpu::FaultKind::UndefinedInstruction, 4,
     "undefined instruction"},
    {"swi", {0xEF000000}, cpu::FaultKind::SoftwareInterrupt, 0, "software interrupt"},
    // ldr r0, =0xFFFA4000 (between the timers and the LCD controller); ldr r1, [r0]
    {"undecoded_read", {0xE59F0004, 0xE5901000, 0xEAFFFFFE, 0xFFFA4000}, cpu::FaultKind::UndecodedAccess, 4,
     "undecoded peripheral access"},
    // ldr r0, =0xFFFFFD04 (reset status); ldrb r1, [r0]
    {"byte_read_of_a_register", {0xE59F0004, 0xE5D01000, 0xEAFFFFFE, 0xFFFFFD04}, cpu::FaultKind::WrongWidth, 4,
     "wrong width"},
    // mov r0, #0x100000; str r0, [r0]
    {"flash_write", {0xE3A00601, 0xE5800000}, cpu::FaultKind::FlashWrite, 4, "write to flash"},
    // ldr r0, =0xFFFFFD68 (RTC time); ldr r1, [r0]: its supply is off after a power-up
    {"rtc_without_its_supply", {0xE59F0004, 0xE5901000, 0xEAFFFFFE, 0xFFFFFD68}, cpu::FaultKind::UnpoweredAccess, 4,
     "SUPC MR bit 18"},
    // mov r0, #0x500000; ldr r1, [r0]
    {"outside_memory", {0xE3A00605, 0xE5901000}, cpu::FaultKind::DataAbort, 4, "data abort"},
};

class BoardImageFaults : public ::testing::TestWithParam<ImageFault> {};

TEST_P(BoardImageFaults, EndTheRunWithAReport) {
  const ImageFault &c = GetParam();
  const board::FirmwareImage image = board::FirmwareImage::fromFlash(armWords(c.code));
  board::Board board(image, {});
  board.powerUp();
  board.runFor(board::ticksFromMs(100));
  ASSERT_TRUE(board.faulted());
  EXPECT_EQ(board.fault().kind, c.kind) << cpu::faultName(board.fault().kind);
  EXPECT_EQ(board.fault().pc, c.pc);
  const std::string report = board.faultReport();
  EXPECT_NE(report.find(c.reportNames), std::string::npos) << report;
  EXPECT_NE(report.find("supervisor mode"), std::string::npos) << report;
  EXPECT_NE(report.find("r0="), std::string::npos) << report;
  EXPECT_NE(report.find("last branch targets"), std::string::npos) << report;
  const uint64_t at = board.now();
  board.runFor(board::ticksFromMs(100));
  EXPECT_EQ(board.now(), at) << "a faulted board runs no further";
}

INSTANTIATE_TEST_SUITE_P(Table, BoardImageFaults, ::testing::ValuesIn(kImageFaults),
                         [](const auto &test) { return std::string(test.param.name); });

// The flash needs one wait state above 15 MHz. The image sets FMR, runs the
// PLL up to 32768 x (MUL + 1) Hz, switches the master clock to it and polls
// the PMC from flash.
struct FlashTimingCase {
  const char *name;
  uint32_t mul;
  uint32_t waitStates;
  bool faults;
};

std::vector<uint32_t> flashTimingImage(uint32_t mul, uint32_t waitStates) {
  return {
      0xE3E0309F,                       // mvn r3, #0x9F        (FMR, 0xFFFFFF60)
      0xE3A05000 | (waitStates ? 0xC01 : 0),  // mov r5, #0x100 or #0
      0xE5835000,                       // str r5, [r3]
      0xE59F0020,                       // ldr r0, =0xFFFFFC00  (PMC)
      0xE59F1020,                       // ldr r1, =PLLR
      0xE5801028,                       // str r1, [r0, #0x28]
      0xE5902068,                       // 1: ldr r2, [r0, #0x68]
      0xE3120002,                       // tst r2, #2           (PLL locked)
      0x0AFFFFFC,                       // beq 1b
      0xE3A01002,                       // mov r1, #2           (MCKR: the PLL)
      0xE5801030,                       // str r1, [r0, #0x30]
      0xE5902068,                       // 2: ldr r2, [r0, #0x68]
      0xEAFFFFFD,                       // b 2b
      0xFFFFFC00,
      (mul << 16) | (1u << 8) | 1u,     // PLLR: DIV 1, PLLCOUNT 1
  };
}

class FlashTiming : public ::testing::TestWithParam<FlashTimingCase> {};

TEST_P(FlashTiming, AReadAboveFifteenMegahertzWithoutAWaitStateIsReported) {
  const FlashTimingCase &c = GetParam();
  const board::FirmwareImage image = board::FirmwareImage::fromFlash(armWords(flashTimingImage(c.mul, c.waitStates)));
  board::Board board(image, {});
  board.powerUp();
  board.runFor(board::ticksFromMs(20));
  ASSERT_EQ(board.faulted(), c.faults) << board.faultReport();
  if (!c.faults) {
    EXPECT_EQ(board.chip().masterClockHz(), 32768 * (c.mul + 1)) << "the clock did go up";
    return;
  }
  EXPECT_EQ(board.fault().kind, cpu::FaultKind::FlashTiming);
  EXPECT_EQ(board.fault().pc, 0x28u) << "the first access from flash at the new clock";
  const std::string report = board.faultReport();
  EXPECT_NE(report.find(std::to_string(32768 * (c.mul + 1)) + " Hz"), std::string::npos) << report;
  EXPECT_NE(report.find("it needs 1"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Clocks, FlashTiming,
                         ::testing::Values(FlashTimingCase{"below_15_mhz_none", 456, 0, false},
                                           FlashTimingCase{"above_15_mhz_none", 458, 0, true},
                                           FlashTimingCase{"30_mhz_none", 915, 0, true},
                                           FlashTimingCase{"30_mhz_one", 915, 1, false}),
                         [](const auto &test) { return std::string(test.param.name); });

// init() runs at every power-up; an undefined instruction (Thumb 0xDE00)
// planted at its start must be reported there, by name.
TEST(BoardImageFaults, PlantedInTheRealImageIsReportedInItsFunction) {
  const board::FirmwareImage *real = board_test::RealImage();
  ASSERT_NE(real, nullptr);
  board::FirmwareImage image = *real;
  const auto init = image.symbol("_Z4initv");
  ASSERT_TRUE(init.has_value());
  ASSERT_TRUE(image.patch(*init, {0x00, 0xDE}));
  board::Board board(image, {});
  board.powerUp();
  board.runFor(board::ticksFromMs(500));
  ASSERT_TRUE(board.faulted());
  EXPECT_EQ(board.fault().kind, cpu::FaultKind::UndefinedInstruction);
  EXPECT_EQ(board.fault().pc, *init);
  const std::string report = board.faultReport();
  EXPECT_NE(report.find("<init()+0x0>"), std::string::npos) << report;
  EXPECT_NE(report.find("Thumb state"), std::string::npos) << report;
  EXPECT_NE(report.find("RunFirmware()"), std::string::npos) << "the branch into init comes from RunFirmware\n"
                                                             << report;
}

// ---- the program ------------------------------------------------------------

struct ProgramRun {
  int code;
  std::string output;
};

ProgramRun runBoard(const std::string &arguments) {
  const std::string command = std::string(TALLIX_BOARD_PROGRAM) + " " + arguments + " 2>&1";
  ProgramRun run{-1, {}};
  std::FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  const int status = pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class BoardProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() / ("tallix-board-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::string file(const std::string &name, const std::vector<uint8_t> &bytes) {
    const std::string path = (m_dir / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::vector<uint8_t> realBytes() {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(board::ReadWholeFile(board_test::boardImagePath(), &bytes));
    return bytes;
  }
  std::filesystem::path m_dir;
};

TEST_F(BoardProgram, FaultInTheImageEndsWithItsReportAndExitCodeThree) {
  const std::string image = file("bad.bin", armWords({0xE1A00000, 0xE7F000F0}));
  const ProgramRun run = runBoard("--run 100 --no-state " + image);
  EXPECT_EQ(run.code, 3) << run.output;
  EXPECT_NE(run.output.find("fault: undefined instruction"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("at 0x00000004"), std::string::npos) << run.output;
}

TEST_F(BoardProgram, RealImageRunsAndReportsItsPower) {
  ASSERT_TRUE(board_test::boardImagePresent());
  const std::string json = (m_dir / "power.json").string();
  const ProgramRun run = runBoard("--run 1000 --no-state --power-report " + json + " " + board_test::boardImagePath());
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("power report, 1.000 s of virtual time"), std::string::npos) << run.output;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(board::ReadWholeFile(json, &bytes));
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("\"virtual_seconds\": 1.000000"), std::string::npos) << text;
  EXPECT_NE(text.find("\"backup_seconds\""), std::string::npos) << text;
}

struct BadImage {
  const char *name;
  int truncateTo;     // -1: keep the length
  int machineByte18;  // -1: keep ARM
  const char *message;
};

const BadImage kBadImages[] = {
    {"missing", -2, -1, "cannot read the image"},
    {"damaged", 200, -1, "damaged ELF image"},
    {"header_only", 30, -1, "damaged ELF image: header cut short"},
    {"x86", -1, 3, "wrong architecture: ELF machine 3"},
};

TEST_F(BoardProgram, RefusesMissingDamagedAndForeignImagesClearly) {
  ASSERT_TRUE(board_test::boardImagePresent());
  for (const BadImage &bad : kBadImages) {
    std::string path = (m_dir / "absent.elf").string();
    if (bad.truncateTo != -2) {
      std::vector<uint8_t> bytes = realBytes();
      if (bad.truncateTo >= 0) bytes.resize(static_cast<size_t>(bad.truncateTo));
      if (bad.machineByte18 >= 0) bytes[18] = static_cast<uint8_t>(bad.machineByte18);
      path = file(std::string(bad.name) + ".elf", bytes);
    }
    const ProgramRun run = runBoard("--run 10 --no-state " + path);
    EXPECT_EQ(run.code, 1) << bad.name << "\n" << run.output;
    EXPECT_NE(run.output.find(bad.message), std::string::npos) << bad.name << "\n" << run.output;
  }
}

TEST_F(BoardProgram, UsageErrorsExitWithTwoAndHelpWithZero) {
  EXPECT_EQ(runBoard("--help").code, 0);
  EXPECT_NE(runBoard("--help").output.find("usage: tallix-board"), std::string::npos);
  for (const char *args : {"", "--supply 9 x.elf", "--test-bench 6 x.elf", "--frobnicate x.elf", "a.elf b.elf"}) {
    const ProgramRun run = runBoard(args);
    EXPECT_EQ(run.code, 2) << args << "\n" << run.output;
    EXPECT_NE(run.output.find("usage:"), std::string::npos) << args;
  }
}

}  // namespace
