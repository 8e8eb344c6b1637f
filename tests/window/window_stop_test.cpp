// Tallix_c ended from outside, as a CI job, a closed terminal, Ctrl+C or a
// lost display end it: each stop signal and the display going away save the
// game and the window settings as the Exit command does, with every key a
// client saw answered in the file; a standard error nobody reads changes
// nothing. Real processes, on the offscreen platform and on Xvfb.
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pipe_client.h"
#include "test_bench_protocol.h"

namespace {

constexpr auto kLimit = std::chrono::seconds(20);

using test_support::ChildProcess;

enum class Log { ToNull, ClosedPipe };

// Starts program in dir with the environment changed by set ("NAME=value")
// and unset (names). extraFd, when given, becomes the child's descriptor 3.
void spawn(ChildProcess *child, const std::vector<std::string> &args, const std::string &dir,
           const std::vector<std::string> &set, const std::vector<std::string> &unset, Log log, int extraFd = -1) {
  test_support::ChildOptions options;
  options.dir = dir;
  options.setEnv = set;
  options.unsetEnv = unset;
  options.stderrTo = log == Log::ClosedPipe ? test_support::ChildStderr::ClosedPipe : test_support::ChildStderr::Null;
  options.extraFd = extraFd;
  std::string error;
  QVERIFY2(child->start(args, options, &error), error.c_str());
}

// Keys 1 and 2 and a text query on input pipe 1; true once answered.
bool typeTwelve(const std::string &pipes, std::string *error) {
  auto pipe = ConnectPipe(PipeAddress(pipes, TestBenchInputName(1)), kLimit, error);
  if (!pipe) return false;
  const char bytes[] = {62, 63, static_cast<char>(kTextQuery)};
  std::string answer;
  return pipe->send(bytes, sizeof bytes, kLimit, error) && pipe->receive(2, kLimit, &answer, error);
}

// userentry of the saved game, or -1 when there is no file of 40 bytes.
long savedEntry(const std::string &dir) {
  std::ifstream in(dir + "/TallixState.bin", std::ios::binary);
  std::uint32_t fields[10] = {};
  if (!in.read(reinterpret_cast<char *>(fields), sizeof fields) || in.peek() != EOF) return -1;
  return fields[3];
}

bool settingsSaved(const std::string &dir) {
  std::ifstream in(dir + "/config/Orvane/tallix.ini");
  bool left = false, titleBar = false;
  for (std::string line; std::getline(in, line);) {
    left = left || line.rfind("left=", 0) == 0;
    titleBar = titleBar || line.rfind("Titlebar=", 0) == 0;
  }
  return left && titleBar;
}

}  // namespace

class WindowStopTest : public QObject {
  Q_OBJECT

 private slots:
  void eachStopSignalSavesAsExitDoes_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("logClosed");
    QTest::newRow("SIGTERM (a CI job stopping it)") << int{SIGTERM} << false;
    QTest::newRow("SIGINT (Ctrl+C)") << int{SIGINT} << false;
    QTest::newRow("SIGHUP (the terminal closed)") << int{SIGHUP} << false;
    QTest::newRow("SIGQUIT (Ctrl+\\)") << int{SIGQUIT} << false;
    QTest::newRow("SIGTERM with a standard error nobody reads") << int{SIGTERM} << true;
  }

  void eachStopSignalSavesAsExitDoes() {
    QFETCH(int, signal);
    QFETCH(bool, logClosed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.path().toStdString();
    ChildProcess window;
    spawn(&window, {TALLIX_C_PROGRAM, "--test-bench", "1", "--pipe-dir", path + "/pipes"}, path,
          {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + path + "/config"}, {},
          logClosed ? Log::ClosedPipe : Log::ToNull);
    std::string error;
    QVERIFY2(typeTwelve(path + "/pipes", &error), error.c_str());
    QVERIFY2(savedEntry(path) < 0, "nothing is saved before the stop");
    kill(window.pid(), signal);
    QCOMPARE(window.wait(), 0);
    QCOMPARE(savedEntry(path), 12L);
    QVERIFY2(settingsSaved(path), "the window settings were not saved");
  }

  // On the emulated board the window keeps the board's own state file: a
  // stop saves it as Exit does.
  void boardWindowSavesItsStateOnAStop() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.path().toStdString();
    ChildProcess window;
    spawn(&window, {TALLIX_C_PROGRAM, "--board", TALLIX_BOARD_IMAGE, "--test-bench", "1", "--pipe-dir", path + "/pipes"},
          path, {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + path + "/config"}, {}, Log::ToNull);
    std::string error;
    auto pipe = ConnectPipe(PipeAddress(path + "/pipes", TestBenchInputName(1)), kLimit, &error);
    QVERIFY2(pipe, error.c_str());
    const char query = static_cast<char>(kLcdQuery);
    std::string answer;
    QVERIFY2(pipe->send(&query, 1, kLimit, &error) && pipe->receive(kLcdAnswerSize, kLimit, &answer, &error),
             error.c_str());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("TallixBoardState.bin"))));
    kill(window.pid(), SIGTERM);
    QCOMPARE(window.wait(), 0);
    QVERIFY2(QFile::exists(dir.filePath(QStringLiteral("TallixBoardState.bin"))), "the board's state was not saved");
    QVERIFY2(settingsSaved(path), "the window settings were not saved");
  }

  // The X server goes away (a session ends, a remote display drops): the
  // toolkit ends the process itself, and the game is saved before it goes.
  void lostDisplaySavesTheGame() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.path().toStdString();
    int numberPipe[2];
    QVERIFY(pipe(numberPipe) == 0);
    if (access("/usr/bin/Xvfb", X_OK) != 0) QFAIL("no Xvfb: install it with make deps (tools/setup/install-deps.sh)");
    ChildProcess server;
    spawn(&server, {"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp"}, path, {}, {}, Log::ToNull,
          numberPipe[1]);
    close(numberPipe[1]);
    std::string display;
    char c = 0;
    while (read(numberPipe[0], &c, 1) == 1 && c != '\n') display += c;
    close(numberPipe[0]);
    QVERIFY2(!display.empty(), "Xvfb gave no display number");

    ChildProcess window;
    spawn(&window, {TALLIX_C_PROGRAM, "--test-bench", "1", "--pipe-dir", path + "/pipes"}, path,
          {"DISPLAY=:" + display, "XDG_CONFIG_HOME=" + path + "/config"}, {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"},
          Log::ToNull);
    std::string error;
    QVERIFY2(typeTwelve(path + "/pipes", &error), error.c_str());
    kill(server.pid(), SIGKILL);
    server.wait();
    const int code = window.wait();
    QVERIFY2(code >= 0 && code < 128, "ended by a signal, or did not end");
    QCOMPARE(savedEntry(path), 12L);
    QVERIFY2(settingsSaved(path), "the window settings were not saved");
  }
};

QTEST_GUILESS_MAIN(WindowStopTest)
#include "window_stop_test.moc"
