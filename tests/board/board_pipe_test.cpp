// tallix-board as a test system meets it: a real process, its input pipe
// reached through real sockets, stopped by real signals.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "application.h"
#include "bench_client.h"
#include "board_image.h"
#include "child_process.h"
#include "pipe_client.h"
#include "test_bench_protocol.h"

namespace {

using namespace std::chrono_literals;

const std::uint8_t kKeyOne = static_cast<std::uint8_t>(KeyCodeOfLetter('1'));
constexpr double kKeyTapSeconds = 0.2;  // the board's default down 80 ms + up 120 ms

std::string slurp(const std::filesystem::path &file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One tallix-board serving input pipe 1 in a directory of its own.
class BoardServer {
 public:
  explicit BoardServer(std::vector<std::string> extra = {}) {
    char pattern[] = "/tmp/tallix-board-pipe-XXXXXX";
    m_dir = ::mkdtemp(pattern);
    std::vector<std::string> args = {TALLIX_BOARD_PROGRAM, "--pipe-dir", m_dir.string(), "--state", statePath()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(board_test::boardImagePath());
    test_support::ChildOptions options;
    options.stderrTo = test_support::ChildStderr::File;
    options.stderrFile = (m_dir / "log").string();
    std::string error;
    EXPECT_TRUE(m_process.start(args, options, &error)) << error;
  }
  ~BoardServer() {
    if (m_process.pid() > 0) {
      ::kill(m_process.pid(), SIGKILL);
      m_process.wait();
    }
    std::filesystem::remove_all(m_dir);
  }
  std::string address() const { return PipeAddress(m_dir.string(), TestBenchInputName(1)); }
  std::string statePath() const { return (m_dir / "board.state").string(); }
  std::string log() const { return slurp(m_dir / "log"); }
  std::unique_ptr<BenchClient> client(std::chrono::milliseconds timeout = 20s) {
    std::string error;
    auto connection = ConnectPipe(address(), timeout, &error);
    EXPECT_NE(connection, nullptr) << error;
    return connection ? std::make_unique<BenchClient>(std::move(connection), timeout) : nullptr;
  }
  // Sends the signal and waits for the exit code.
  int stop(int signal) {
    ::kill(m_process.pid(), signal);
    return m_process.wait();
  }
  // Virtual seconds from the power report printed at exit.
  double virtualSeconds() const {
    std::smatch match;
    const std::string text = log();
    if (!std::regex_search(text, match, std::regex("power report, ([0-9.]+) s of virtual time"))) return -1;
    return std::stod(match[1]);
  }

 private:
  std::filesystem::path m_dir;
  test_support::ChildProcess m_process;
};

std::string shownNumber(BenchClient &client) {
  std::string dump, error;
  LcdRows rows{};
  if (!client.lcd(&dump, &error) || !ParseLcdDump(dump, &rows, &error)) return "(" + error + ")";
  return DecodeNumberLine(rows);
}

TEST(BoardPipe, ParallelClientsAreServedInTurnAndEveryKeyIsCarriedOut) {
  ASSERT_TRUE(board_test::boardImagePresent());
  for (const int clients : {2, 8, 32}) {
    BoardServer board;
    {
      auto first = board.client();
      ASSERT_NE(first, nullptr);
      ASSERT_EQ(shownNumber(*first), "0") << board.log();
    }
    std::atomic<int> failed{0};
    std::vector<std::string> errors(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        std::string &error = errors[static_cast<std::size_t>(i)];
        auto connection = ConnectPipe(board.address(), 30s, &error);
        if (!connection || !BenchClient(std::move(connection), 30s).keys({kKeyOne}, &error)) ++failed;
      });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0) << clients << " clients; first error: " << errors[0] << "\n" << board.log();
    auto last = board.client();
    ASSERT_NE(last, nullptr);
    // Ten ones fill the entry; a digit more would overflow it and is dropped.
    EXPECT_EQ(shownNumber(*last), std::string(static_cast<std::size_t>(std::min(clients, 10)), '1')) << clients;
    last.reset();
    EXPECT_EQ(board.stop(SIGTERM), 0) << board.log();
    // Each key is a tap of the board's timing: every one of them took its time.
    EXPECT_GE(board.virtualSeconds(), clients * kKeyTapSeconds) << clients << "\n" << board.log();
  }
}

TEST(BoardPipe, AWaitRequestCutOffByItsClientIsDroppedWithIt) {
  ASSERT_TRUE(board_test::boardImagePresent());
  BoardServer board;
  std::string before;
  {
    auto client = board.client();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->keys({kKeyOne}, &before)) << before;
    ASSERT_TRUE(client->lcd(&before, &before)) << before;
  }
  {
    std::string error;
    auto raw = ConnectPipe(board.address(), 10s, &error);
    ASSERT_NE(raw, nullptr) << error;
    const std::uint8_t cut[] = {kWaitRequest, 0x10, 0x27};
    ASSERT_TRUE(raw->send(cut, sizeof cut, 5s, &error)) << error;
  }
  // The next client's query is a query, not the rest of a count: it is
  // answered at once, with the display as it was.
  auto next = board.client(5s);
  ASSERT_NE(next, nullptr);
  std::string after, error;
  ASSERT_TRUE(next->lcd(&after, &error)) << error << "\n" << board.log();
  EXPECT_EQ(after, before);
  next.reset();
  EXPECT_EQ(board.stop(SIGTERM), 0);
  EXPECT_NE(board.log().find("a client left within a wait request (2 of its 4 count bytes missing); the request "
                             "is dropped"),
            std::string::npos)
      << board.log();
  EXPECT_LT(board.virtualSeconds(), 60) << board.log();
}

TEST(BoardPipe, EveryStopSignalSavesTheStateBeforeTheConnectionEnds) {
  ASSERT_TRUE(board_test::boardImagePresent());
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    BoardServer board;
    std::string error;
    auto connection = ConnectPipe(board.address(), 20s, &error);
    ASSERT_NE(connection, nullptr) << error;
    const std::uint8_t keyAndQuery[] = {kKeyOne, kTextQuery};
    ASSERT_TRUE(connection->send(keyAndQuery, sizeof keyAndQuery, 10s, &error)) << error;
    std::string answer;
    ASSERT_TRUE(connection->receive(2, 20s, &answer, &error)) << error;
    // The client stays; the board is told to stop. The end of the
    // connection comes after the save.
    int code = -1;
    std::thread stopper([&board, &code, signal] { code = board.stop(signal); });
    EXPECT_FALSE(connection->receive(1, 20s, &answer, &error));
    EXPECT_FALSE(connection->timedOut()) << strsignal(signal);
    EXPECT_TRUE(std::filesystem::exists(board.statePath())) << strsignal(signal) << "\n" << board.log();
    stopper.join();
    EXPECT_EQ(code, 0) << strsignal(signal);
    EXPECT_NE(board.log().find("power report"), std::string::npos) << strsignal(signal) << "\n" << board.log();
  }
}

std::vector<char> fileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// The game's try counter as the board's state file holds it: the record in
// backup RAM, found by its marker.
long savedTries(const std::vector<char> &state) {
  char marker[sizeof kApplicationMarker];
  std::memcpy(marker, &kApplicationMarker, sizeof marker);  // little-endian, as on the board
  const auto at = std::search(state.begin(), state.end(), std::begin(marker), std::end(marker));
  if (at == state.end() || state.end() - at < static_cast<long>(sizeof(TMyApplication))) return -1;
  std::int32_t tries = 0;
  std::memcpy(&tries, &*at + offsetof(TMyApplication, tryCounter), sizeof tries);
  return tries;
}

// A test system streams keys, each with a text query, while the stop comes,
// and reads the state file the moment its connection ends: the file is
// there and complete, and holds every key that was answered. The stream is
// a one and a compare, again and again: the try counter says how many keys
// the saved game has seen.
TEST(BoardPipe, AStreamingClientFindsEveryAnsweredKeyInTheStateWhenItsConnectionEnds) {
  ASSERT_TRUE(board_test::boardImagePresent());
  const std::uint8_t kCompare = static_cast<std::uint8_t>(KeyCodeOfLetter('N'));
  for (const int signal : {SIGTERM, SIGINT}) {
    BoardServer board;
    std::string error;
    auto connection = ConnectPipe(board.address(), 20s, &error);
    ASSERT_NE(connection, nullptr) << error;
    std::atomic<bool> sending{true};
    std::atomic<long> sent{0};
    std::atomic<long> answered{0};
    std::thread writer([&] {
      std::vector<std::uint8_t> block;
      for (int i = 0; i < 16; ++i) block.insert(block.end(), {kKeyOne, kTextQuery, kCompare, kTextQuery});
      std::string ignored;
      while (sending.load() && connection->send(block.data(), block.size(), 20s, &ignored)) sent += 32;
    });
    std::vector<char> stateAtEnd;
    bool ended = false;
    std::thread reader([&] {
      std::string answer, ignored;
      while (connection->receive(2, 20s, &answer, &ignored)) ++answered;
      ended = !connection->timedOut();
      stateAtEnd = fileBytes(board.statePath());
    });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (answered.load() < 40 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    const int code = board.stop(signal);
    sending = false;
    writer.join();
    reader.join();
    ASSERT_GE(answered.load(), 40) << "the stream never got going\n" << board.log();
    EXPECT_EQ(code, 0) << strsignal(signal) << "\n" << board.log();
    ASSERT_TRUE(ended) << "the connection did not end with the board";
    ASSERT_FALSE(stateAtEnd.empty()) << "the connection ended before the state was saved";
    EXPECT_EQ(stateAtEnd, fileBytes(board.statePath())) << "the state was still being written";
    const long tries = savedTries(stateAtEnd);
    EXPECT_GE(tries, answered.load() / 2) << answered << " keys answered, " << sent << " sent";
    EXPECT_LE(tries, sent.load() / 2) << answered << " keys answered, " << sent << " sent";
  }
}

// A client that floods the pipe with keys and queries and reads none of the
// answers cannot hold the stop: the board still ends, saved.
TEST(BoardPipe, AClientThatReadsNoAnswerCannotHoldTheStop) {
  ASSERT_TRUE(board_test::boardImagePresent());
  BoardServer board;
  std::string error;
  auto flood = ConnectPipe(board.address(), 20s, &error);
  ASSERT_NE(flood, nullptr) << error;
  std::vector<std::uint8_t> block;
  for (int i = 0; i < 2048; ++i) block.insert(block.end(), {kKeyOne, kTextQuery});
  // Until the answers back up in the socket and the board waits on them.
  long sent = 0;
  while (sent < (1L << 20) && flood->send(block.data(), block.size(), 200ms, &error)) sent += static_cast<long>(block.size());
  EXPECT_EQ(board.stop(SIGTERM), 0) << board.log();
  EXPECT_TRUE(std::filesystem::exists(board.statePath())) << board.log();
}

TEST(BoardPipe, ASaveThatFailsIsAFailureAlsoAfterAStop) {
  ASSERT_TRUE(board_test::boardImagePresent());
  // A folder there at the start (a missing one is refused then) that is
  // gone by the save.
  char pattern[] = "/tmp/tallix-board-gone-XXXXXX";
  const std::string gone = ::mkdtemp(pattern);
  BoardServer board({"--state", gone + "/s.bin"});
  auto client = board.client();
  ASSERT_NE(client, nullptr);
  std::string error;
  ASSERT_TRUE(client->keys({kKeyOne}, &error)) << error;
  client.reset();
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  EXPECT_EQ(board.stop(SIGINT), 1) << board.log();
  EXPECT_NE(board.log().find("could not write " + gone + "/s.bin: creating a new file in " + gone +
                             ": No such file or directory"),
            std::string::npos)
      << board.log();
}

TEST(BoardPipe, ASilentClientIsLetGoOnlyWhileAnotherWaits) {
  ASSERT_TRUE(board_test::boardImagePresent());
  BoardServer board({"--client-idle", "0.2"});
  std::string error;
  auto alone = ConnectPipe(board.address(), 20s, &error);
  ASSERT_NE(alone, nullptr) << error;
  std::string answer;
  // Alone on the pipe, a silent client keeps it.
  EXPECT_FALSE(alone->receive(1, 600ms, &answer, &error));
  EXPECT_TRUE(alone->timedOut()) << error;
  const std::uint8_t query[] = {kTextQuery};
  ASSERT_TRUE(alone->send(query, 1, 5s, &error)) << error;
  ASSERT_TRUE(alone->receive(2, 20s, &answer, &error)) << error;
  // With another waiting, it is let go and the other served.
  auto waiting = board.client(20s);
  ASSERT_NE(waiting, nullptr);
  std::string dump;
  EXPECT_TRUE(waiting->lcd(&dump, &error)) << error << "\n" << board.log();
  EXPECT_FALSE(alone->receive(1, 20s, &answer, &error));
  EXPECT_FALSE(alone->timedOut()) << "the silent client was not let go";
  waiting.reset();
  EXPECT_EQ(board.stop(SIGTERM), 0);
  EXPECT_NE(board.log().find("input pipe 1: a client sent nothing for 0.2 s while others waited; it is let go"),
            std::string::npos)
      << board.log();
}

}  // namespace
