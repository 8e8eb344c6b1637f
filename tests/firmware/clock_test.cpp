// Master clock switching: the order of the clock words and the waits, the
// produced frequency, and the requests that must not touch anything.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "at91sam7l128.h"
#include "board_harness.h"
#include "chip_access.h"
#include "main.h"
#include "timers.h"

namespace {

// A run of status polls as one token, with the status that ended it: "L"
// for the PLL locked, "R" for the master clock ready.
std::string PollToken(std::uint32_t status) {
  std::string token = "poll ";
  token += (status & at91::kPmcSrPllLocked) != 0 ? "L" : "-";
  token += (status & at91::kPmcSrMasterReady) != 0 ? "R" : "-";
  return token;
}

// The clock words as tokens: writes with their value, read-modify-write
// reads, and each run of status polls as one poll token.
std::vector<std::string> ClockTokens(const std::vector<chip::Access> &trace) {
  std::vector<std::string> tokens;
  for (const auto &access : trace) {
    std::string name;
    switch (access.address) {
      case at91::kMcFmr: name = "FMR"; break;
      case at91::kPmcPllr: name = "PLLR"; break;
      case at91::kPmcMckr: name = "MCKR"; break;
      case at91::kPmcSr:
        if (!tokens.empty() && tokens.back().rfind("poll", 0) == 0) tokens.pop_back();
        tokens.push_back(PollToken(access.value));
        continue;
      default: continue;
    }
    if (access.write) {
      char value[16];
      std::snprintf(value, sizeof value, "=%08X", access.value);
      tokens.push_back("W " + name + value);
    } else {
      tokens.push_back("R " + name);
    }
  }
  return tokens;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "=%08X", value);
  return text;
}

std::vector<std::string> PllSequence(int presc, std::uint32_t pllWord, int waitStates) {
  const auto p = static_cast<std::uint32_t>(presc) << 2;
  // The PLL is locked before the master clock is touched.
  return {"R FMR", "W FMR" + Hex(static_cast<std::uint32_t>(waitStates) << 8),
          "W PLLR" + Hex(pllWord), "poll LR", "R MCKR", "W MCKR" + Hex(1 | p), "poll LR",
          "R MCKR", "W MCKR" + Hex(2 | p), "poll LR"};
}

// From the main clock without prescaler and the PLL off, as every case
// starts.
std::vector<std::string> MainSequence(int presc) {
  const auto p = static_cast<std::uint32_t>(presc) << 2;
  return {"poll -R", "R MCKR", "W MCKR" + Hex(1), "poll -R", "R MCKR", "W MCKR" + Hex(1 | p),
          "poll -R", "W PLLR" + Hex(0xBF01), "R FMR", "W FMR" + Hex(0)};
}

std::vector<std::string> SlowSequence(int presc) {
  const auto p = static_cast<std::uint32_t>(presc) << 2;
  return {"R MCKR", "W MCKR" + Hex(0), "poll -R", "R MCKR", "W MCKR" + Hex(p),
          "poll -R", "W PLLR" + Hex(0xBF01), "R FMR", "W FMR" + Hex(0)};
}

struct SpeedCase {
  int request;
  std::vector<std::string> sequence;
  int realSpeed;
  std::uint32_t modelHz;  // what the chip's master clock then runs at
};

class ClockSwitch : public ::testing::TestWithParam<SpeedCase> {
 protected:
  void SetUp() override {
    board.run([] {
      WriteChip(at91::kPmcMckr, at91::kMckrSourceMain);
      WriteChip(at91::kMcFmr, 0);
    });
    BaseCpuSpeed = kBaseCpuHz;
    RealCpuSpeed = kBaseCpuHz;
    CpuSpeed = 0;
  }
  Board board;
};

TEST_P(ClockSwitch, WritesTheClockWordsInOrderAndRecordsTheProducedSpeed) {
  const SpeedCase &c = GetParam();
  board.startTrace();
  const RunResult result = board.run([&] { SetCPUSpeed(c.request); });
  board.stopTrace();
  ASSERT_EQ(result.stalled, "returned");
  EXPECT_EQ(ClockTokens(board.trace), c.sequence);
  EXPECT_EQ(RealCpuSpeed, c.realSpeed);
  EXPECT_EQ(CpuSpeed, c.request > kKeyCpuHz ? kKeyCpuHz : c.request);
  EXPECT_EQ(board.chip.masterClockHz(), c.modelHz);
  // The serial port is told after the clock words, once.
  const auto brgr = board.writes([](std::uint32_t a) { return a == at91::kDbguBrgr; });
  ASSERT_EQ(brgr.size(), 1u);
  EXPECT_EQ(board.trace.back().address, at91::kDbguBrgr);
}

// The chip's PLL gives 32768 * (MUL + 1); the firmware counts 32768 * MUL.
INSTANTIATE_TEST_SUITE_P(
    Requests, ClockSwitch,
    ::testing::Values(
        SpeedCase{30000000, PllSequence(0, 0x0392BF01, 1), 29949952, 32768u * 915},
        SpeedCase{45000000, PllSequence(0, 0x0392BF01, 1), 29949952, 32768u * 915},
        SpeedCase{15000000, PllSequence(1, 0x0392BF01, 0), 14974976, 32768u * 915 / 2},
        SpeedCase{1900001, PllSequence(4, 0x039EBF01, 0), 1896448, 32768u * 927 / 16},
        SpeedCase{1900000, MainSequence(0), 1900000, 1900000},
        SpeedCase{1000000, MainSequence(1), 950000, 950000},
        SpeedCase{32769, MainSequence(6), 29687, 1900000 / 64},
        SpeedCase{32768, SlowSequence(0), 32768, 32768},
        SpeedCase{20000, SlowSequence(1), 16384, 16384},
        SpeedCase{1, SlowSequence(6), 512, 512}),
    [](const ::testing::TestParamInfo<SpeedCase> &param) {
      return "Request" + std::to_string(param.param.request);
    });

class ClockUnchanged : public ::testing::TestWithParam<int> {};

// Requests equal to the last one cost nothing: no clock word, no driver.
TEST_P(ClockUnchanged, TouchesNothing) {
  Board board;
  BaseCpuSpeed = kBaseCpuHz;
  RealCpuSpeed = kBaseCpuHz;
  CpuSpeed = kBaseCpuHz;
  board.startTrace();
  board.run([] { SetCPUSpeed(GetParam()); });
  board.stopTrace();
  EXPECT_TRUE(board.trace.empty()) << AccessText(board.trace.front());
  EXPECT_EQ(RealCpuSpeed, kBaseCpuHz);
  EXPECT_EQ(CpuSpeed, kBaseCpuHz);
}

INSTANTIATE_TEST_SUITE_P(BelowOneOrBase, ClockUnchanged, ::testing::Values(0, -5, 1900000),
                         [](const ::testing::TestParamInfo<int> &param) {
                           return param.param < 0 ? "Minus" + std::to_string(-param.param)
                                                 : "Request" + std::to_string(param.param);
                         });

TEST(ClockRepeat, SecondRequestOfTheSameSpeedReturnsAtOnce) {
  Board board;
  BaseCpuSpeed = kBaseCpuHz;
  RealCpuSpeed = kBaseCpuHz;
  CpuSpeed = kBaseCpuHz;
  board.run([] { SetCPUSpeed(kKeyCpuHz); });
  board.startTrace();
  board.run([] { SetCPUSpeed(kKeyCpuHz); });
  board.stopTrace();
  EXPECT_TRUE(board.trace.empty());
  EXPECT_EQ(RealCpuSpeed, 29949952);
}

// A running timer keeps its period when the clock goes up and down again.
TEST(ClockTimers, RunningTimerKeepsItsPeriod) {
  Board board;
  BaseCpuSpeed = kBaseCpuHz;
  RealCpuSpeed = kBaseCpuHz;
  CpuSpeed = kBaseCpuHz;
  const std::uint32_t rc = at91::tcChannel(0) + at91::kTcRc;
  std::uint32_t atBase = 0, atKeySpeed = 0, back = 0;
  board.run([&] {
    StartTimer(0, 20, [] {});
    atBase = ReadChip(rc);
    SetCPUSpeed(kKeyCpuHz);
    atKeySpeed = ReadChip(rc);
    SetCPUSpeed(kBaseCpuHz);
    back = ReadChip(rc);
    StopTimer(0);
  });
  EXPECT_EQ(atBase, 1900000u / 1024 * 20 / 1000);
  EXPECT_EQ(atKeySpeed, 29949952u / 1024 * 20 / 1000);
  EXPECT_EQ(back, atBase);
}

}  // namespace
