// Snapshots of the whole board on the real image: a board restored from a
// snapshot goes on exactly as the board it was taken from (every byte of
// its state, the display answers included), in this process and in a new
// tallix-board; snapshots of another image, cut short or damaged are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "bench_client.h"
#include "board_fixture.h"
#include "child_process.h"
#include "input_record.h"
#include "pipe_client.h"
#include "read_file.h"
#include "snapshot_file.h"
#include "test_bench_protocol.h"

#if defined(__has_feature)
#define TALLIX_CLANG_ASAN __has_feature(address_sanitizer)
#else
#define TALLIX_CLANG_ASAN 0
#endif

namespace {

using board_test::CollectingSink;
using board_test::RealImage;

// A board and the test-bench session in front of it, as tallix-board has
// them, fed one byte at a time; a supply change between bytes is an input too.
struct Rig {
  explicit Rig(const board::FirmwareImage &image, bool powered = true)
      : board(image, board::BoardConfig{}), session(board, {}, [this](uint64_t t) { board.runFor(t); }, log) {
    if (powered) board.powerUp();
  }
  board::Board board;
  std::ostringstream log;
  board::BoardBenchSession session;
  // One client for the whole script.
  ByteDispatcher requests{session};
  CollectingSink answers;
};

struct Input {
  bool supply = false;  // else a byte on the pipe
  uint8_t byte = 0;
  int millivolts = 0;
};

// Keys, queries, waits (some long enough to sleep and wake on the clock),
// and now and then the battery running low or coming back.
std::vector<Input> scriptOf(unsigned seed) {
  static const int kKeys[] = {11, 12, 13, 14, 15, 16, 21, 22, 23, 24, 25, 26, 31, 32, 33, 34, 35, 41, 42,
                              43, 44, 45, 51, 52, 53, 54, 55, 61, 62, 63, 64, 65, 71, 72, 73, 74, 75};
  std::mt19937 random(seed);
  auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  std::vector<Input> inputs;
  const unsigned length = 4 + pick(6);
  for (unsigned i = 0; i < length; ++i) {
    const unsigned kind = pick(10);
    if (kind < 6) {
      inputs.push_back(Input{false, static_cast<uint8_t>(kKeys[pick(std::size(kKeys))]), 0});
    } else if (kind < 8) {
      inputs.push_back(Input{false, 'Q', 0});
    } else if (kind < 9) {
      const uint32_t ms = pick(4) == 0 ? 1500 + pick(3000) : pick(300);
      inputs.push_back(Input{false, 'W', 0});
      for (int b = 0; b < 4; ++b) inputs.push_back(Input{false, static_cast<uint8_t>(ms >> (8 * b)), 0});
    } else {
      inputs.push_back(Input{true, 0, pick(2) ? 2200 : 3000});
    }
  }
  return inputs;
}

void play(Rig &rig, const std::vector<Input> &inputs, size_t from, size_t to) {
  for (size_t i = from; i < to && !rig.board.faulted(); ++i) {
    if (inputs[i].supply) {
      rig.board.chip().setSupplyMillivolts(inputs[i].millivolts);
    } else {
      rig.requests.handle(inputs[i].byte, rig.answers);
    }
  }
}

// The first input at or after at that does not fall within a wait
// request's count: a request being read belongs to its client, not to the
// board, so snapshots are taken between requests, as tallix-board takes them.
size_t betweenRequests(const std::vector<Input> &inputs, size_t at) {
  int countLeft = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (i >= at && countLeft == 0) return i;
    if (inputs[i].supply) continue;
    if (countLeft > 0) {
      --countLeft;
    } else if (inputs[i].byte == kWaitRequest) {
      countLeft = kWaitCountBytes;
    }
  }
  return inputs.size();
}

std::string firstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  const auto at = std::mismatch(a.begin(), a.end(), b.begin());
  return "first difference at byte " + std::to_string(at.first - a.begin()) + " of " + std::to_string(a.size());
}

// Per seed: play the script up to a random input, take a snapshot, play on
// (state S1), restore the snapshot into a new board that was never powered
// (so that nothing the snapshot left out can match by chance), play the
// same inputs again (S2). The chain goes on from there on the first board,
// so snapshots are taken in every state a played game reaches. Seeds 1 to
// kSnapshotSeeds in twelve chains, each a test of its own, so that ctest
// runs them side by side (about 2 s each).
#if defined(__SANITIZE_ADDRESS__) || TALLIX_CLANG_ASAN
constexpr unsigned kSnapshotSeeds = 36;  // a new board per seed costs 0.2 s under the sanitizer
#else
constexpr unsigned kSnapshotSeeds = 1000;
#endif
constexpr unsigned kSnapshotChains = 12;
static_assert(kSnapshotSeeds >= kSnapshotChains, "every chain plays a seed");

class SnapshotDifferential : public ::testing::TestWithParam<unsigned> {};

TEST_P(SnapshotDifferential, RestoredBoardsGoOnExactlyAsTheBoardTheyWereTakenFrom) {
  const board::FirmwareImage *image = RealImage();
  ASSERT_NE(image, nullptr);
  const unsigned chain = GetParam();
  Rig current(*image);
  for (unsigned seed = chain + 1; seed <= kSnapshotSeeds; seed += kSnapshotChains) {
    const std::vector<Input> inputs = scriptOf(seed);
    std::mt19937 random(seed * 7919u);
    const size_t at = betweenRequests(inputs, static_cast<size_t>(random() % (inputs.size() + 1)));
    play(current, inputs, 0, at);
    const std::vector<uint8_t> snapshot = board::TakeSnapshot(current.board, current.session);
    current.answers.bytes.clear();
    play(current, inputs, at, inputs.size());
    const std::vector<uint8_t> s1 = board::TakeSnapshot(current.board, current.session);
    Rig other(*image, false);
    std::string error;
    ASSERT_TRUE(board::RestoreSnapshot(snapshot, other.board, other.session, &error))
        << "seed " << seed << ": restore refused: " << error;
    play(other, inputs, at, inputs.size());
    const std::vector<uint8_t> s2 = board::TakeSnapshot(other.board, other.session);
    ASSERT_TRUE(s1 == s2 && current.answers.bytes == other.answers.bytes)
        << "seed " << seed << ": the restored board went another way (" << firstDifference(s1, s2)
        << "; display answers " << (current.answers.bytes == other.answers.bytes ? "the same" : "differ") << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, SnapshotDifferential, ::testing::Range(0u, kSnapshotChains),
                         [](const ::testing::TestParamInfo<unsigned> &chain) {
                           char name[16];
                           std::snprintf(name, sizeof name, "chain_%02u", chain.param);
                           return std::string(name);
                         });

// ---- files ----------------------------------------------------------------

class SnapshotFile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() / ("tallix-snapshot-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::string path(const std::string &name) const { return (m_dir / name).string(); }
  void writeBytes(const std::string &name, const std::vector<uint8_t> &bytes) const {
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::path m_dir;
};

uint64_t imageHashOf(const board::FirmwareImage &image) { return board::Board(image, board::BoardConfig{}).imageHash(); }

int runBoard(const std::string &arguments, std::string *output) {
  const std::string command = std::string(TALLIX_BOARD_PROGRAM) + " " + arguments + " 2>&1";
  std::FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, got);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A key held down when the snapshot is taken: the new process goes on
// scanning it, as this one does, slice by slice as tallix-board runs.
TEST_F(SnapshotFile, RestoredInANewProcessTheBoardGoesOnAsInThisOne) {
  const board::FirmwareImage *image = RealImage();
  ASSERT_NE(image, nullptr);
  Rig rig(*image);
  for (uint8_t key : {uint8_t{31}, uint8_t{42}, uint8_t{'Q'}}) rig.requests.handle(key, rig.answers);
  rig.board.setKey(53, true);
  rig.board.runFor(board::ticksFromMs(20));
  std::string error;
  ASSERT_TRUE(board::WriteSnapshotFile(path("held.snap"), rig.board.imageHash(),
                                       board::TakeSnapshot(rig.board, rig.session), &error))
      << error;
  const uint64_t end = rig.board.now() + board::ticksFromMs(1500);
  while (rig.board.now() < end) {
    rig.board.runFor(std::min<uint64_t>(chip::kSlowClockHz / 10, end - rig.board.now()));
    (void)rig.board.takeSerialOutput();  // as the program writes it out
  }
  const std::vector<uint8_t> here = board::TakeSnapshot(rig.board, rig.session);

  std::string output;
  ASSERT_EQ(runBoard("--no-state --snapshot " + path("held.snap") + " --run 1500 --save-snapshot " + path("after.snap") +
                         " " + board_test::boardImagePath(),
                     &output),
            0)
      << output;
  std::vector<uint8_t> there;
  ASSERT_TRUE(board::ReadSnapshotFile(path("after.snap"), rig.board.imageHash(), &there, &error)) << error;
  EXPECT_TRUE(here == there) << firstDifference(here, there);
}

TEST_F(SnapshotFile, AnotherImageAFileCutShortOrDamagedIsRefusedWithItsReason) {
  const board::FirmwareImage *image = RealImage();
  ASSERT_NE(image, nullptr);
  Rig rig(*image);
  std::string error;
  ASSERT_TRUE(board::WriteSnapshotFile(path("good.snap"), rig.board.imageHash(),
                                       board::TakeSnapshot(rig.board, rig.session), &error));
  std::vector<uint8_t> good;
  ASSERT_TRUE(board::ReadWholeFile(path("good.snap"), &good));
  ASSERT_GT(good.size(), 1000u);

  board::FirmwareImage other = *image;
  ASSERT_TRUE(other.patch(chip::kFlashBase + chip::kFlashSize - 4, {0x12, 0x34, 0x56, 0x78}));
  const board::Board otherBoard(other, board::BoardConfig{});

  auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> bytes = good;
    bytes[at] = value;
    return bytes;
  };
  auto cut = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(size)); };
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    uint64_t imageHash;
    const char *reason;
  };
  const Case cases[] = {
      {"as written", good, rig.board.imageHash(), ""},
      {"another image", good, otherBoard.imageHash(), "taken with another firmware image"},
      {"empty", {}, rig.board.imageHash(), "not a board snapshot"},
      {"another kind of file", {'\x7f', 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0}, rig.board.imageHash(), "not a board snapshot"},
      {"header cut short", cut(20), rig.board.imageHash(), "truncated"},
      {"state cut short", cut(good.size() / 2), rig.board.imageHash(), "truncated"},
      {"one byte short", cut(good.size() - 1), rig.board.imageHash(), "truncated"},
      {"a byte too many", longer, rig.board.imageHash(), "damaged"},
      {"a byte of the state changed", with(good.size() / 2, static_cast<uint8_t>(good[good.size() / 2] ^ 0x40)),
       rig.board.imageHash(), "damaged"},
      {"another format", with(8, 99), rig.board.imageHash(), "snapshot format 99"},
  };
  for (const Case &c : cases) {
    writeBytes("case.snap", c.bytes);
    std::vector<uint8_t> payload;
    error.clear();
    const bool read = board::ReadSnapshotFile(path("case.snap"), c.imageHash, &payload, &error);
    if (*c.reason == '\0') {
      EXPECT_TRUE(read) << c.name << ": " << error;
      Rig fresh(*image, false);
      EXPECT_TRUE(board::RestoreSnapshot(payload, fresh.board, fresh.session, &error)) << c.name << ": " << error;
    } else {
      EXPECT_FALSE(read) << c.name;
      EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
  }

  // The program says so and stops.
  writeBytes("other.snap", cut(good.size() / 2));
  std::string output;
  EXPECT_EQ(runBoard("--no-state --run 10 --snapshot " + path("other.snap") + " " + board_test::boardImagePath(), &output),
            1);
  EXPECT_NE(output.find("truncated"), std::string::npos) << output;
}

// A board's state handed to a board of another image is refused before
// anything of it is taken.
TEST(BoardSnapshot, AnotherImagesBoardRefusesTheState) {
  const board::FirmwareImage *image = RealImage();
  ASSERT_NE(image, nullptr);
  board::Board from(*image, board::BoardConfig{});
  from.powerUp();
  from.runFor(board::ticksFromMs(50));
  board::FirmwareImage other = *image;
  ASSERT_TRUE(other.patch(chip::kFlashBase + chip::kFlashSize - 4, {1, 2, 3, 4}));
  board::Board to(other, board::BoardConfig{});
  to.powerUp();
  const std::vector<uint8_t> before = to.saveState();
  std::string error;
  EXPECT_FALSE(to.restoreState(from.saveState(), &error));
  EXPECT_NE(error.find("another firmware image"), std::string::npos) << error;
  EXPECT_TRUE(to.saveState() == before);
}

// ---- record and replay --------------------------------------------------

// A --realtime session on the pipe, recorded: keys typed by a client with
// pauses of the wall clock between them, through which the board runs on.
// Its replay reaches the same
// board, byte for byte; a record with one input changed says where the
// replay went another way.
TEST_F(SnapshotFile, ARecordedRealtimeSessionReplaysToTheSameBoard) {
  const board::FirmwareImage *image = RealImage();
  ASSERT_NE(image, nullptr);
  const std::string pipes = path("pipes");
  std::filesystem::create_directories(pipes);
  std::vector<std::string> words = {TALLIX_BOARD_PROGRAM, "--no-state", "--realtime", "--pipe-dir", pipes,
                                    "--record", path("session.rec"), "--save-snapshot", path("live.snap"),
                                    board_test::boardImagePath()};
  test_support::ChildOptions options;
  options.stderrTo = test_support::ChildStderr::File;
  options.stderrFile = path("log");
  test_support::ChildProcess board;
  std::string startError;
  ASSERT_TRUE(board.start(words, options, &startError)) << startError;
  std::string error, dump;
  {
    auto connection = ConnectPipe(PipeAddress(pipes, TestBenchInputName(1)), std::chrono::seconds(10), &error);
    ASSERT_TRUE(connection) << error;
    BenchClient client(std::move(connection), std::chrono::seconds(10));
    EXPECT_TRUE(client.keys({42}, &error)) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(client.keys({21, 31}, &error)) << error;
    EXPECT_TRUE(client.lcd(&dump, &error)) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(board.pid(), SIGTERM);
  ASSERT_EQ(board.wait(), 0);

  std::string output;
  ASSERT_EQ(runBoard("--no-state --replay " + path("session.rec") + " --save-snapshot " + path("replay.snap") + " " +
                         board_test::boardImagePath(),
                     &output),
            0)
      << output;
  EXPECT_NE(output.find("every state as recorded"), std::string::npos) << output;
  std::vector<uint8_t> live, replayed;
  ASSERT_TRUE(board::ReadWholeFile(path("live.snap"), &live));
  ASSERT_TRUE(board::ReadWholeFile(path("replay.snap"), &replayed));
  EXPECT_TRUE(live == replayed) << firstDifference(live, replayed);

  // The digit 7 typed as 6 instead.
  board::InputRecord record;
  ASSERT_TRUE(board::ReadInputRecord(path("session.rec"), imageHashOf(*image), &record, &error)) << error;
  size_t changed = 0;
  while (changed < record.inputs.size() && !(record.inputs[changed].kind == board::RecordedInput::PipeByte &&
                                             record.inputs[changed].value == 42)) {
    ++changed;
  }
  ASSERT_LT(changed, record.inputs.size());
  // After the last answer, while no byte came, the board ran on to the wall clock.
  size_t lastByte = 0;
  for (size_t i = 0; i < record.inputs.size(); ++i) {
    if (record.inputs[i].kind == board::RecordedInput::PipeByte) lastByte = i;
  }
  uint64_t ranAfter = 0;
  for (size_t i = lastByte + 1; i < record.inputs.size(); ++i) {
    if (record.inputs[i].kind == board::RecordedInput::RunTo) ranAfter += record.inputs[i].value;
  }
  EXPECT_GT(ranAfter, 0U) << "the board stood still after the last byte";
  record.inputs[changed].value = 41;
  ASSERT_TRUE(board::WriteInputRecord(path("changed.rec"), record, &error)) << error;
  output.clear();
  EXPECT_EQ(runBoard("--no-state --replay " + path("changed.rec") + " " + board_test::boardImagePath(), &output), 1);
  EXPECT_NE(output.find("the replay went another way at input " + std::to_string(changed + 1) + " of " +
                        std::to_string(record.inputs.size()) + " (byte 0x29 at "),
            std::string::npos)
      << output;

  EXPECT_FALSE(board::ReadInputRecord(path("session.rec"), imageHashOf(*image) + 1, &record, &error));
  EXPECT_NE(error.find("recorded with another firmware image"), std::string::npos) << error;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(board::ReadWholeFile(path("session.rec"), &bytes));
  bytes[bytes.size() / 2] ^= 1;
  writeBytes("damaged.rec", bytes);
  EXPECT_FALSE(board::ReadInputRecord(path("damaged.rec"), imageHashOf(*image), &record, &error));
  EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  writeBytes("short.rec", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));
  EXPECT_FALSE(board::ReadInputRecord(path("short.rec"), imageHashOf(*image), &record, &error));
  EXPECT_NE(error.find("truncated"), std::string::npos) << error;
}

}  // namespace
