// The battery-backed state across runs: backup RAM and the clock in a file
// of their own, checked on its bytes and by a second board that wakes on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "board_fixture.h"
#include "board_state_file.h"
#include "read_file.h"

namespace {

class BoardState : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = (std::filesystem::temp_directory_path() / ("tallix-board-state-" + std::to_string(::getpid()))).string();
    std::filesystem::remove(m_path);
  }
  void TearDown() override { std::filesystem::remove(m_path); }
  std::string m_path;
};

TEST_F(BoardState, FileHoldsTheBackupRamAndTheClock) {
  chip::Chip chip;
  for (uint32_t i = 0; i < chip::kBackupRamSize; ++i) chip.backupRam()[i] = static_cast<uint8_t>(i * 7);
  chip.setRtcTime(0x00123456);
  ASSERT_TRUE(board::SaveBoardState(m_path, chip));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(board::ReadWholeFile(m_path, &bytes));
  ASSERT_EQ(bytes.size(), 16u + chip::kBackupRamSize);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "TXBS");
  EXPECT_EQ(bytes[4], 2) << "format";
  EXPECT_EQ(bytes[8] | bytes[9] << 8 | bytes[10] << 16, 0x123456);
  EXPECT_EQ(bytes[12], 0) << "not switched off";
  for (uint32_t i = 0; i < chip::kBackupRamSize; ++i) ASSERT_EQ(bytes[16 + i], static_cast<uint8_t>(i * 7)) << i;

  chip::Chip other;
  std::string error;
  ASSERT_EQ(board::LoadBoardState(m_path, other, &error), board::StateLoad::Loaded) << error;
  EXPECT_EQ(other.rtcTime(), 0x00123456u);
  EXPECT_EQ(other.backupRam()[100], static_cast<uint8_t>(700));
}

TEST_F(BoardState, MissingAndDamagedFilesAreToldApart) {
  chip::Chip chip;
  std::string error;
  EXPECT_EQ(board::LoadBoardState(m_path, chip, &error), board::StateLoad::Missing);
  ASSERT_TRUE(board::SaveBoardState(m_path, chip));
  std::filesystem::resize_file(m_path, 100);
  chip.backupRam()[0] = 0x42;
  EXPECT_EQ(board::LoadBoardState(m_path, chip, &error), board::StateLoad::Damaged);
  EXPECT_NE(error.find("not a board state file"), std::string::npos) << error;
  EXPECT_EQ(chip.backupRam()[0], 0x42) << "a damaged file changes nothing";
}

// The game typed on one board comes back on the next, which wakes from the
// sleep as a board with its battery in does.
TEST_F(BoardState, GameContinuesOnTheNextRun) {
  const board::FirmwareImage *image = board_test::RealImage();
  ASSERT_NE(image, nullptr);
  {
    board_test::BoardDriver first(*image);
    ASSERT_TRUE(first.send(std::string{62, 63}));
    ASSERT_EQ(first.number(), "12");
    ASSERT_TRUE(board::SaveBoardState(m_path, first.board().chip()));
  }
  board::Board second(*image, {});
  std::string error;
  board::BoardState kept;
  ASSERT_EQ(board::ReadBoardState(m_path, &kept, &error), board::StateLoad::Loaded) << error;
  second.injectReset(chip::ResetType::WakeUp);
  board::ApplyBoardState(kept, second.chip());
  ASSERT_TRUE(second.runUntilQuiet(board::ticksFromMs(5000)));
  LcdRows rows{};
  board::BoardLcdRows(second.chip(), rows.data());
  EXPECT_EQ(DecodeTextLine(rows), "Number?") << RenderLcd(rows);
  EXPECT_EQ(DecodeNumberLine(rows), "12") << RenderLcd(rows);
}

// A file of the first format (no flags word) still loads, as a board that
// was asleep.
TEST_F(BoardState, FirstFormatLoadsAsAsleep) {
  std::vector<uint8_t> bytes = {'T', 'X', 'B', 'S', 1, 0, 0, 0, 0x56, 0x34, 0x12, 0};
  bytes.resize(12 + chip::kBackupRamSize, 0x3C);
  {
    std::ofstream out(m_path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  board::BoardState kept;
  std::string error;
  ASSERT_EQ(board::ReadBoardState(m_path, &kept, &error), board::StateLoad::Loaded) << error;
  EXPECT_EQ(kept.rtcTime, 0x123456u);
  EXPECT_FALSE(kept.switchedOff);
  EXPECT_EQ(kept.backupRam[2047], 0x3C);
}

// A board that switched itself off (five minutes without a key) stays off on
// the next run until ON, which brings back the kept game.
TEST_F(BoardState, SwitchedOffStaysOffUntilOn) {
  const board::FirmwareImage *image = board_test::RealImage();
  ASSERT_NE(image, nullptr);
  {
    board_test::BoardDriver first(*image);
    ASSERT_TRUE(first.send(std::string{62, 63}));
    ASSERT_EQ(first.number(), "12");
    first.board().runFor(6 * 60 * chip::kSlowClockHz);
    ASSERT_TRUE(first.board().chip().coreOff() && !first.board().chip().lcdOn()) << "not switched off";
    ASSERT_TRUE(board::SaveBoardState(m_path, first.board().chip()));
  }
  board::Board second(*image, {});
  std::string error;
  board::BoardState kept;
  ASSERT_EQ(board::ReadBoardState(m_path, &kept, &error), board::StateLoad::Loaded) << error;
  ASSERT_TRUE(kept.switchedOff);
  second.injectReset(board::ResumeReset(kept));
  board::ApplyBoardState(kept, second.chip());
  second.runFor(10 * chip::kSlowClockHz);
  EXPECT_TRUE(second.chip().coreOff());
  EXPECT_FALSE(second.chip().lcdOn()) << "came back on with no ON key";
  EXPECT_EQ(second.powerStats().instructions, 0u) << "the core ran";

  second.setKey(71, true);
  second.runFor(board::ticksFromMs(100));
  second.setKey(71, false);
  ASSERT_TRUE(second.runUntilQuiet(board::ticksFromMs(5000)));
  LcdRows rows{};
  board::BoardLcdRows(second.chip(), rows.data());
  EXPECT_EQ(DecodeTextLine(rows), "Number?") << RenderLcd(rows);
  EXPECT_EQ(DecodeNumberLine(rows), "12") << RenderLcd(rows);
}

}  // namespace
