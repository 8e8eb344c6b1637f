// The board runner's pieces on their own: switching on from a kept state or
// from nothing, the wall clock's arithmetic from its anchor, and the end of
// a run with its saves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "board_runner.h"

namespace {

TEST(BoardRunner, SwitchesOnFromAKeptStateByWakingUpElsePowersUp) {
  const board::FirmwareImage *image = board_test::RealImage();
  ASSERT_NE(image, nullptr);
  board::Board fresh(*image, {});
  board::SwitchOn(fresh, nullptr);
  EXPECT_EQ(fresh.chip().resetType(), chip::ResetType::PowerUp);

  board::BoardState kept;
  for (std::size_t i = 0; i < kept.backupRam.size(); ++i) kept.backupRam[i] = static_cast<uint8_t>(i * 7 + 1);
  kept.rtcTime = 0x00123456;
  board::Board woken(*image, {});
  board::SwitchOn(woken, &kept);
  EXPECT_EQ(woken.chip().resetType(), chip::ResetType::WakeUp);
  // The record the game keeps is there when the firmware first runs.
  EXPECT_EQ(std::memcmp(woken.chip().backupRam(), kept.backupRam.data(), kept.backupRam.size()), 0);
}

TEST(BoardRunner, TheWallClockRunsFromItsAnchorAtTheSlowClocksRate) {
  board::WallClockPace pace;
  pace.anchor(1000);
  const auto start = pace.wallAt(1000);
  EXPECT_EQ(pace.wallAt(1000 + chip::kSlowClockHz) - start, std::chrono::seconds(1));
  EXPECT_EQ(pace.wallAt(1000 + chip::kSlowClockHz / 8) - start, std::chrono::milliseconds(125));
  EXPECT_EQ(pace.wallAt(10), start) << "a tick before the anchor is due at once";
  EXPECT_GE(pace.due(), 1000U);
}

// Input stopped, state saved, host's files, power report, and only then the
// input closed: at the close the state file is complete. A save that fails
// is said and makes the end a failure, and the input is still closed.
TEST(BoardRunner, AnEndSavesBeforeItClosesTheInputAndAFailedSaveIsAFailure) {
  const board::FirmwareImage *image = board_test::RealImage();
  ASSERT_NE(image, nullptr);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tallix-run-end-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    std::string stateFile;
    bool moreSaved;
    bool saved;
    const char *said;
  };
  const Case cases[] = {
      {(dir / "state.bin").string(), true, true, nullptr},
      {(dir / "missing" / "state.bin").string(), true, false, "could not write "},
      {(dir / "other.bin").string(), false, false, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stateFile);
    board::Board b(*image, {});
    board::SwitchOn(b, nullptr);
    b.runFor(chip::kSlowClockHz / 10);
    std::vector<std::string> steps;
    std::string said;
    board::RunEnd end;
    end.stopInput = [&] { steps.push_back("stop"); };
    end.stateFile = c.stateFile;
    end.saveMore = [&] {
      steps.push_back("more");
      return c.moreSaved;
    };
    end.powerReportFile = (dir / "power.json").string();
    end.closeInput = [&] {
      board::BoardState kept;
      std::string error;
      steps.push_back(board::ReadBoardState(c.stateFile, &kept, &error) == board::StateLoad::Loaded ? "close, saved"
                                                                                                    : "close");
    };
    end.say = [&](const std::string &line) { said += line + "\n"; };
    EXPECT_EQ(board::EndRun(b, end), c.saved);
    const std::string closed = c.said == nullptr ? "close, saved" : "close";
    EXPECT_EQ(steps, (std::vector<std::string>{"stop", "more", closed}));
    if (c.said != nullptr) {
      EXPECT_EQ(said.rfind(c.said + c.stateFile + ": ", 0), 0U) << said;
    } else {
      EXPECT_EQ(said, "");
    }
    EXPECT_TRUE(std::filesystem::file_size(dir / "power.json") > 0);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
