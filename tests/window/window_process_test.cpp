// Tallix_c as a process, as test systems and users meet it apart from its
// stops: a silent client let go while another waits, the output pipe
// removed and offered again, a save that fails (its reason in the log, the
// exit code 1), and a saved place on no screen brought back onto one. Real
// processes and sockets, on the offscreen platform and on Xvfb.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pipe_client.h"
#include "test_bench_protocol.h"
#include "x_display.h"

namespace {

constexpr auto kLimit = std::chrono::seconds(20);

using test_support::ChildProcess;

// Tallix_c in dir, serving input pipe 1 in dir/pipes one client after
// another, its settings in dir/config and its log in dir/log; display
// empty: the offscreen platform.
void startWindow(ChildProcess *window, const std::string &dir, const std::vector<std::string> &extra,
                 const std::string &display = "") {
  std::vector<std::string> args = {TALLIX_C_PROGRAM, "--test-bench", "1", "--pipe-dir", dir + "/pipes"};
  args.insert(args.end(), extra.begin(), extra.end());
  test_support::ChildOptions options;
  options.dir = dir;
  options.setEnv = {"XDG_CONFIG_HOME=" + dir + "/config"};
  if (display.empty()) {
    options.setEnv.push_back("QT_QPA_PLATFORM=offscreen");
  } else {
    options.setEnv.push_back("DISPLAY=" + display);
    options.unsetEnv = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
  }
  options.stderrTo = test_support::ChildStderr::File;
  options.stderrFile = dir + "/log";
  std::string error;
  QVERIFY2(window->start(args, options, &error), error.c_str());
}

std::string fileText(const std::string &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sends bytes on input pipe 1 and waits for answerSize bytes of answer.
bool exchange(const std::string &dir, const std::string &bytes, std::size_t answerSize, std::string *error) {
  auto pipe = ConnectPipe(PipeAddress(dir + "/pipes", TestBenchInputName(1)), kLimit, error);
  std::string answer;
  return pipe && pipe->send(bytes.data(), bytes.size(), kLimit, error) &&
         pipe->receive(answerSize, kLimit, &answer, error);
}

bool connects(const std::string &address) {
  std::string error;
  return ConnectPipe(address, kLimit, &error) != nullptr;
}

int settingsValue(const std::string &dir, const std::string &name) {
  std::ifstream in(dir + "/config/Orvane/tallix.ini");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + "=", 0) == 0) return std::stoi(line.substr(name.size() + 1));
  return -1000000;
}

}  // namespace

class WindowProcessTest : public QObject {
  Q_OBJECT

 private slots:
  // A client that connects and sends nothing holds the pipe only while
  // nobody else waits: with another queued it is let go after
  // --client-idle, the waiting one is served, and the log says so.
  void aSilentClientIsLetGoWhileAnotherWaits_data() { onTheSimulatorAndTheBoard(); }
  void aSilentClientIsLetGoWhileAnotherWaits() {
    QFETCH(bool, board);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.path().toStdString();
    ChildProcess window;
    std::vector<std::string> args = {"--client-idle", "0.2"};
    if (board) args.insert(args.end(), kOnTheBoard.begin(), kOnTheBoard.end());
    startWindow(&window, path, args);
    std::string error;
    const std::string address = PipeAddress(path + "/pipes", TestBenchInputName(1));
    auto silent = ConnectPipe(address, kLimit, &error);
    QVERIFY2(silent, error.c_str());
    const std::string query(1, static_cast<char>(kTextQuery));
    QVERIFY2(exchange(path, query, 2, &error), (error + "\n" + fileText(path + "/log")).c_str());
    std::string more;
    QVERIFY2(!silent->receive(1, kLimit, &more, &error) && !silent->timedOut(), "the silent client was not let go");
    kill(window.pid(), SIGTERM);
    QCOMPARE(window.wait(), 0);
    const std::string log = fileText(path + "/log");
    QVERIFY2(log.find("Tallix_c: input pipe 1: a client sent nothing for 0.2 s while others waited; it is let go") !=
                 std::string::npos,
             log.c_str());
  }

  // The output pipe's socket, then its whole directory, removed while the
  // window runs (a clean-up of /tmp): a watcher finds it again.
  void theOutputPipeIsOfferedAgain_data() { onTheSimulatorAndTheBoard(); }
  void theOutputPipeIsOfferedAgain() {
    QFETCH(bool, board);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.path().toStdString();
    ChildProcess window;
    startWindow(&window, path, onTarget(board));
    const std::string output = PipeAddress(path + "/pipes", kTestBenchOutputName);
    QVERIFY(connects(output));
    QCOMPARE(unlink(output.c_str()), 0);
    QVERIFY2(connects(output), "after the socket was removed");
    QVERIFY(QDir(QString::fromStdString(path + "/pipes")).removeRecursively());
    QVERIFY2(connects(output), "after the directory was removed");
    kill(window.pid(), SIGTERM);
    QCOMPARE(window.wait(), 0);
    const std::string log = fileText(path + "/log");
    QVERIFY2(log.find("output pipe at " + output + " can no longer be reached") != std::string::npos, log.c_str());
    QVERIFY2(log.find("output pipe offered again at " + output) != std::string::npos, log.c_str());
  }

  // A client that floods the pipe with keys and queries and reads none of
  // the answers cannot hold the stop: the window still ends, saved.
  void aClientThatReadsNoAnswerCannotHoldTheStop_data() { onTheSimulatorAndTheBoard(); }
  void aClientThatReadsNoAnswerCannotHoldTheStop() {
    QFETCH(bool, board);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.path().toStdString();
    ChildProcess window;
    startWindow(&window, path, onTarget(board));
    std::string error;
    auto flood = ConnectPipe(PipeAddress(path + "/pipes", TestBenchInputName(1)), kLimit, &error);
    QVERIFY2(flood, error.c_str());
    std::string block;
    for (int i = 0; i < 2048; ++i) block += {62, static_cast<char>(kTextQuery)};
    // Until the answers back up in the socket: the pipe then waits on this
    // client, which never reads them.
    long sent = 0;
    std::string ignored;
    while (sent < (1L << 20) && flood->send(block.data(), block.size(), std::chrono::milliseconds(200), &ignored))
      sent += static_cast<long>(block.size());
    kill(window.pid(), SIGTERM);
    QCOMPARE(window.wait(), 0);
    QVERIFY(QFileInfo::exists(QString::fromStdString(path + (board ? "/TallixBoardState.bin" : "/TallixState.bin"))));
  }

  // Keys sent far ahead of the board, which taps each for 200 ms of the
  // wall clock, wait on the pipe: the window on the board takes a bounded
  // share of them, not every byte the client can write, and still stops
  // with its state saved.
  void keysSentFarAheadOfTheBoardWaitOnThePipe() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.path().toStdString();
    ChildProcess window;
    startWindow(&window, path, kOnTheBoard);
    std::string error;
    auto flood = ConnectPipe(PipeAddress(path + "/pipes", TestBenchInputName(1)), kLimit, &error);
    QVERIFY2(flood, error.c_str());
    const std::string block(64 * 1024, static_cast<char>(62));
    constexpr long kOffered = 32L << 20;
    long sent = 0;
    std::string ignored;
    while (sent < kOffered && flood->send(block.data(), block.size(), std::chrono::milliseconds(500), &ignored))
      sent += static_cast<long>(block.size());
    // What the socket's buffers hold plus the window's own queue; a window
    // that queued without limit took all 32 MB.
    QVERIFY2(sent < (8L << 20), std::to_string(sent).c_str());
    kill(window.pid(), SIGTERM);
    QCOMPARE(window.wait(), 0);
    QVERIFY(QFileInfo::exists(QString::fromStdString(path + "/TallixBoardState.bin")));
  }

  // A directory made where the state file was while the window ran: the
  // save says which step failed and why, the window still saves its
  // settings, and the exit code says the game was lost.
  void aFailedSaveIsNamedAndEndsTheRunWithOne_data() { onTheSimulatorAndTheBoard(); }
  void aFailedSaveIsNamedAndEndsTheRunWithOne() {
    QFETCH(bool, board);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.path().toStdString();
    const std::string name = board ? "TallixBoardState.bin" : "TallixState.bin";
    ChildProcess window;
    startWindow(&window, path, onTarget(board));
    std::string error;
    QVERIFY2(exchange(path, {62, static_cast<char>(kTextQuery)}, 2, &error), error.c_str());
    QCOMPARE(mkdir((path + "/" + name).c_str(), 0755), 0);
    kill(window.pid(), SIGTERM);
    QCOMPARE(window.wait(), 1);
    const std::string log = fileText(path + "/log");
    QVERIFY2(log.find("Tallix_c: could not write " + name + ": renaming " + name + ".tallix-save-") != std::string::npos,
             log.c_str());
    QVERIFY2(log.find(" over " + name + ": Is a directory") != std::string::npos, log.c_str());
    QVERIFY2(settingsValue(path, "left") != -1000000, "the window settings were not saved");
  }

  // A place saved on a screen that is gone (a second monitor unplugged):
  // the window comes up on the screen, moved no more than needed, and that
  // place is saved. A place on the screen is kept exactly.
  void aPlaceOnNoScreenIsBroughtBack_data() {
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    QTest::addColumn<bool>("onScreen");
    QTest::newRow("on the screen") << 100 << 50 << true;
    QTest::newRow("right of the screen") << 3000 << 50 << false;
    QTest::newRow("above and left of it") << -2000 << -900 << false;
  }

  void aPlaceOnNoScreenIsBroughtBack() {
    QFETCH(int, left);
    QFETCH(int, top);
    QFETCH(bool, onScreen);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.path().toStdString();
    // The settings are applied only when a game was read at start.
    std::ofstream(path + "/TallixState.bin", std::ios::binary).write(std::string(40, '\0').data(), 40);
    QVERIFY(QDir().mkpath(QString::fromStdString(path + "/config/Orvane")));
    std::ofstream(path + "/config/Orvane/tallix.ini")
        << "[General]\nTitlebar=0\nleft=" << left << "\ntop=" << top << "\n";
    window_test::XDisplay display;
    std::string error;
    QVERIFY2(display.start(path, &error), error.c_str());
    ChildProcess window;
    startWindow(&window, path, {}, display.name());
    // Where it must come up: as saved, or against the edge of the screen
    // it came from, moved no more than needed.
    window_test::TopWindow shown;
    const auto expectedAt = [&](const window_test::TopWindow &w, int *x, int *y) {
      *x = onScreen ? left : left > 0 ? display.screenWidth() - w.width : 0;
      *y = onScreen ? top : top > 0 ? top : 0;
    };
    // It is placed once it is shown: looked at until it is there.
    int x = 0, y = 0;
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (const window_test::TopWindow &w : display.windows())
        if (!w.popup && w.height > 400) shown = w;
      expectedAt(shown, &x, &y);
    } while ((shown.id == 0 || shown.x != x || shown.y != y) && std::chrono::steady_clock::now() < deadline);
    QVERIFY2(shown.id != 0, "the window did not come up");
    QCOMPARE(shown.x, x);
    QCOMPARE(shown.y, y);
    QVERIFY2(shown.x >= 0 && shown.y >= 0 && shown.x + shown.width <= display.screenWidth() &&
                 shown.y + shown.height <= display.screenHeight(),
             "the window is not wholly on the screen");
    kill(window.pid(), SIGTERM);
    QCOMPARE(window.wait(), 0);
    QCOMPARE(settingsValue(path, "left"), shown.x);
    QCOMPARE(settingsValue(path, "top"), shown.y);
  }

 private:
  static void onTheSimulatorAndTheBoard() {
    QTest::addColumn<bool>("board");
    QTest::newRow("the simulator") << false;
    QTest::newRow("the emulated board") << true;
  }
  inline static const std::vector<std::string> kOnTheBoard = {"--board", TALLIX_BOARD_IMAGE};
  // The window's options for the simulator (none) or the board.
  static std::vector<std::string> onTarget(bool board) { return board ? kOnTheBoard : std::vector<std::string>{}; }
};

QTEST_GUILESS_MAIN(WindowProcessTest)
#include "window_process_test.moc"
