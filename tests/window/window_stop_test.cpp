// Tallix_c ended from outside, as a CI job, a closed terminal, Ctrl+C or a
// lost display end it: each stop signal and the display going away save the
// game and the window settings as the Exit command does, with every key a
// client saw answered in the file, also while a menu, a message box or the
// About dialog is open; a standard error nobody reads changes nothing. Real
// processes, on the offscreen platform and on Xvfb.
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "application.h"
#include "child_process.h"
#include "pipe_client.h"
#include "test_bench_protocol.h"
#include "x_display.h"

namespace {

constexpr auto kLimit = std::chrono::seconds(20);

using test_support::ChildProcess;
using window_test::TopWindow;
using window_test::XDisplay;

enum class Log { ToNull, ClosedPipe, ToFile };

// Starts program in dir with the environment changed by set ("NAME=value")
// and unset (names); Log::ToFile writes its standard error to dir/log.
void spawn(ChildProcess *child, const std::vector<std::string> &args, const std::string &dir,
           const std::vector<std::string> &set, const std::vector<std::string> &unset, Log log) {
  test_support::ChildOptions options;
  options.dir = dir;
  options.setEnv = set;
  options.unsetEnv = unset;
  options.stderrTo = log == Log::ClosedPipe ? test_support::ChildStderr::ClosedPipe
                     : log == Log::ToFile   ? test_support::ChildStderr::File
                                            : test_support::ChildStderr::Null;
  options.stderrFile = dir + "/log";
  std::string error;
  QVERIFY2(child->start(args, options, &error), error.c_str());
}

std::string fileText(const std::string &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int timesSaid(const std::string &text, const std::string &line) {
  int times = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++times;
  return times;
}

bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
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

std::vector<char> fileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// The game's try counter in a state file: the 40-byte record, found by its
// marker (the simulator's file is the record; the board's holds it in its
// backup RAM). -1 when there is none.
long savedTries(const std::vector<char> &state) {
  char marker[sizeof kApplicationMarker];
  std::memcpy(marker, &kApplicationMarker, sizeof marker);  // little-endian, as in both files
  const auto at = std::search(state.begin(), state.end(), std::begin(marker), std::end(marker));
  if (at == state.end() || state.end() - at < static_cast<long>(sizeof(TMyApplication))) return -1;
  std::int32_t tries = 0;
  std::memcpy(&tries, &*at + offsetof(TMyApplication, tryCounter), sizeof tries);
  return tries;
}

struct StreamOutcome {
  long sent = 0, answered = 0;
  bool ended = false;           // the connection ended (not a time-out)
  std::vector<char> stateAtEnd;  // the state file the moment it ended
};

// A test system streams keys while the stop comes: a one and a compare,
// again and again, each with a text query, so the try counter says how
// many keys a saved game has seen. Once enough are answered, stop() is
// called; the state file is read the moment the connection ends. At most
// most keys are sent (0: as many as the pipe takes).
StreamOutcome streamThroughTheStop(const std::string &pipes, const std::string &stateFile, long enough, long most,
                                   const std::function<void()> &stop, std::string *error) {
  StreamOutcome outcome;
  auto connection = ConnectPipe(PipeAddress(pipes, TestBenchInputName(1)), kLimit, error);
  if (!connection) return outcome;
  std::atomic<bool> sending{true};
  std::atomic<long> sent{0}, answered{0};
  std::thread writer([&] {
    std::string block, ignored;
    for (int i = 0; i < 16; ++i) block += {62, static_cast<char>(kTextQuery), 31, static_cast<char>(kTextQuery)};
    while (sending.load() && (most == 0 || sent.load() < most) &&
           connection->send(block.data(), block.size(), kLimit, &ignored)) {
      sent += 32;
    }
  });
  std::thread reader([&] {
    std::string answer, ignored;
    while (connection->receive(2, kLimit, &answer, &ignored)) ++answered;
    outcome.ended = !connection->timedOut();
    outcome.stateAtEnd = fileBytes(stateFile);
  });
  if (!waitFor([&] { return answered.load() >= enough; })) *error = "the stream never got going";
  stop();
  reader.join();
  sending = false;
  writer.join();
  outcome.sent = sent;
  outcome.answered = answered;
  return outcome;
}

// The stream's keys are in the file when its connection ended, and the
// file was whole then.
void checkStream(const StreamOutcome &outcome, const std::string &stateFile) {
  QVERIFY2(outcome.ended, "the connection did not end with the window");
  QVERIFY2(!outcome.stateAtEnd.empty(), "the connection ended before the game was saved");
  QVERIFY2(outcome.stateAtEnd == fileBytes(stateFile), "the state file was still being written");
  const long tries = savedTries(outcome.stateAtEnd);
  const std::string counts = std::to_string(tries) + " tries saved, " + std::to_string(outcome.answered) +
                             " keys answered, " + std::to_string(outcome.sent) + " sent";
  QVERIFY2(tries >= outcome.answered / 2, counts.c_str());
  QVERIFY2(tries <= outcome.sent / 2, counts.c_str());
}

// The window stopped by signal while a client streams keys at it (enough
// answered first, at most most sent): it ends with 0, the stream's keys and
// its settings saved.
void stopWhileStreaming(ChildProcess &window, int signal, const std::string &dir, const std::string &stateFile,
                        long enough, long most) {
  std::string error;
  int code = -2;
  const StreamOutcome stream = streamThroughTheStop(
      dir + "/pipes", stateFile, enough, most,
      [&] {
        kill(window.pid(), signal);
        code = window.wait();
      },
      &error);
  QVERIFY2(error.empty(), error.c_str());
  QCOMPARE(code, 0);
  checkStream(stream, stateFile);
  QVERIFY2(settingsSaved(dir), "the window settings were not saved");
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
    stopWhileStreaming(window, signal, path, path + "/TallixState.bin", 40, 0);
  }

  // On the emulated board the window keeps the board's own state file: a
  // stop saves it as Exit does, before a streaming client's connection ends.
  void boardWindowSavesItsStateOnAStop_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("logClosed");
    QTest::newRow("SIGTERM") << int{SIGTERM} << false;
    QTest::newRow("SIGHUP") << int{SIGHUP} << false;
    QTest::newRow("SIGINT with a standard error nobody reads") << int{SIGINT} << true;
  }

  void boardWindowSavesItsStateOnAStop() {
    // The board in the window keeps to the wall clock: a key takes its
    // 0.2 s tap, and a few more than are answered by the stop are sent.
    constexpr long kBoardKeys = 6;
    QFETCH(int, signal);
    QFETCH(bool, logClosed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.path().toStdString();
    const std::string state = path + "/TallixBoardState.bin";
    ChildProcess window;
    spawn(&window, {TALLIX_C_PROGRAM, "--board", TALLIX_BOARD_IMAGE, "--test-bench", "1", "--pipe-dir", path + "/pipes"},
          path, {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + path + "/config"}, {},
          logClosed ? Log::ClosedPipe : Log::ToNull);
    std::string error;
    auto pipe = ConnectPipe(PipeAddress(path + "/pipes", TestBenchInputName(1)), kLimit, &error);
    QVERIFY2(pipe, error.c_str());
    const char query = static_cast<char>(kLcdQuery);
    std::string answer;
    QVERIFY2(pipe->send(&query, 1, kLimit, &error) && pipe->receive(kLcdAnswerSize, kLimit, &answer, &error),
             error.c_str());
    pipe.reset();
    QVERIFY(!QFile::exists(QString::fromStdString(state)));
    stopWhileStreaming(window, signal, path, state, kBoardKeys, 4 * kBoardKeys);
  }

  // The X server goes away (a session ends, a remote display drops): the
  // toolkit ends the process itself, and the game is saved before it goes.
  void lostDisplaySavesTheGame() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.path().toStdString();
    XDisplay display;
    std::string error;
    QVERIFY2(display.start(path, &error), error.c_str());
    ChildProcess window;
    spawn(&window, {TALLIX_C_PROGRAM, "--test-bench", "1", "--pipe-dir", path + "/pipes"}, path,
          {"DISPLAY=" + display.name(), "XDG_CONFIG_HOME=" + path + "/config"}, {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"},
          Log::ToNull);
    QVERIFY2(typeTwelve(path + "/pipes", &error), error.c_str());
    display.kill();
    const int code = window.wait();
    QVERIFY2(code >= 0 && code < 128, "ended by a signal, or did not end");
    QCOMPARE(savedEntry(path), 12L);
    QVERIFY2(settingsSaved(path), "the window settings were not saved");
  }

  // The user is busy with the window (a menu open, a question or the About
  // dialog on the screen, each with an event loop of its own) when the stop
  // comes: the window still ends as Exit does, once, and a client holding
  // the pipe finds its keys saved the moment its connection ends.
  void stopsAsExitDoesWhileTheUserIsBusyWithIt_data() {
    QTest::addColumn<int>("opening");
    QTest::addColumn<int>("signal");  // 0: the X server goes away
    QTest::addColumn<bool>("board");
    const struct {
      Opening opening;
      const char *what;
    } openings[] = {{Opening::LogoMenu, "the logo menu"},
                    {Opening::ResetQuestion, "the Reset question"},
                    {Opening::About, "the About dialog"},
                    {Opening::MenuBarMenu, "a menu of the menu bar"}};
    const struct {
      int signal;
      const char *name;
    } stops[] = {{SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"}};
    for (int i = 0; i < 4; ++i) {
      const int opening = static_cast<int>(openings[i].opening);
      QTest::addRow("%s, %s", openings[i].what, stops[i].name) << opening << stops[i].signal << false;
      QTest::addRow("%s, display lost", openings[i].what) << opening << 0 << false;
    }
    QTest::newRow("on the board: the Reset question, SIGTERM") << static_cast<int>(Opening::ResetQuestion) << int{SIGTERM}
                                                                << true;
    QTest::newRow("on the board: the Reset question, display lost") << static_cast<int>(Opening::ResetQuestion) << 0
                                                                     << true;
  }

  void stopsAsExitDoesWhileTheUserIsBusyWithIt() {
    QFETCH(int, opening);
    QFETCH(int, signal);
    QFETCH(bool, board);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.path().toStdString();
    const std::string pipes = path + "/pipes";
    XDisplay display;
    std::string error;
    QVERIFY2(display.start(path, &error), error.c_str());
    std::vector<std::string> args = {TALLIX_C_PROGRAM, "--test-bench", "1", "--pipe-dir", pipes};
    if (board) args.insert(args.begin() + 1, {"--board", TALLIX_BOARD_IMAGE});
    ChildProcess window;
    spawn(&window, args, path, {"DISPLAY=" + display.name(), "XDG_CONFIG_HOME=" + path + "/config"},
          {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"}, Log::ToFile);
    QVERIFY2(typeTwelve(pipes, &error), error.c_str());
    TopWindow shown;
    QVERIFY2(open(display, static_cast<Opening>(opening), &shown, &error), error.c_str());

    // A client with a key answered holds the pipe through the stop.
    auto client = ConnectPipe(PipeAddress(pipes, TestBenchInputName(1)), kLimit, &error);
    QVERIFY2(client, error.c_str());
    const char keyAndQuery[] = {64, static_cast<char>(kTextQuery)};
    std::string answer;
    QVERIFY2(client->send(keyAndQuery, sizeof keyAndQuery, kLimit, &error) && client->receive(2, kLimit, &answer, &error),
             error.c_str());
    std::atomic<long> entryAtEnd{-2};
    std::atomic<bool> boardSavedAtEnd{false};
    std::thread holder([&] {
      std::string more, ignored;
      if (client->receive(1, kLimit, &more, &ignored) || client->timedOut()) return;
      entryAtEnd = savedEntry(path);
      boardSavedAtEnd = QFile::exists(dir.filePath(QStringLiteral("TallixBoardState.bin")));
    });
    if (signal != 0) {
      kill(window.pid(), signal);
    } else {
      display.kill();
    }
    const int code = window.wait();
    holder.join();
    const std::string log = fileText(path + "/log");
    if (signal != 0) {
      QVERIFY2(code == 0, ("exit code " + std::to_string(code) + " (-1: it hung)\n" + log).c_str());
    } else {
      QVERIFY2(code >= 0 && code < 128, ("exit code " + std::to_string(code) + " (-1: it hung)\n" + log).c_str());
    }
    if (board) {
      QVERIFY2(boardSavedAtEnd.load(), "the connection ended before the board's state was saved");
    } else {
      QCOMPARE(entryAtEnd.load(), 123L);
      QCOMPARE(timesSaid(log, "game saved to TallixState.bin"), 1);
    }
    QVERIFY2(settingsSaved(path), ("the window settings were not saved\n" + log).c_str());
  }

 private:
  enum class Opening { LogoMenu, ResetQuestion, About, MenuBarMenu };

  static bool mainWindow(XDisplay &display, TopWindow *found) {
    for (const TopWindow &w : display.windows()) {
      if (!w.popup && w.title.rfind("Tallix Fincraft", 0) == 0 && w.height > 400) {
        *found = w;
        return true;
      }
    }
    return false;
  }

  static bool popupMenu(XDisplay &display, TopWindow *found, std::chrono::milliseconds limit) {
    return waitFor(
        [&] {
          for (const TopWindow &w : display.windows())
            if (w.popup) *found = w;
          return found->id != 0;
        },
        limit);
  }

  // A top-level window of the program other than the main one, titled so.
  static bool dialog(XDisplay &display, const TopWindow &main, const std::string &title, TopWindow *found) {
    return waitFor([&] {
      for (const TopWindow &w : display.windows())
        if (!w.popup && w.id != main.id && w.title == title) *found = w;
      return found->id != 0;
    });
  }

  // What a user does to open each of them, with the mouse and the keys.
  static bool open(XDisplay &display, Opening opening, TopWindow *shown, std::string *error) {
    constexpr std::uint32_t kDown = 0xff54, kReturn = 0xff0d;  // keysyms
    TopWindow main;
    if (!waitFor([&] { return mainWindow(display, &main); })) {
      *error = "the window did not come up";
      return false;
    }
    switch (opening) {
      case Opening::LogoMenu:
      case Opening::ResetQuestion: {
        // A right click on the logo, below the menu bar of any height up
        // to 40 pixels.
        display.click(main, 343, 90, 3);
        TopWindow menu;
        if (!popupMenu(display, &menu, std::chrono::seconds(10))) {
          *error = "the logo menu did not open";
          return false;
        }
        *shown = menu;
        if (opening == Opening::LogoMenu) return true;
        // Reset is the seventh command of the menu.
        for (int i = 0; i < 7; ++i) display.key(menu, kDown);
        display.key(menu, kReturn);
        if (!dialog(display, main, "Tallix Fincraft", shown)) {
          *error = "the Reset question did not come up";
          return false;
        }
        return true;
      }
      case Opening::About: {
        // Help is the menu bar's last title, over 40 pixels wide: the first
        // one a click finds from the right (the clicks right of it meet the
        // bar's empty end). A menu slow to come is looked for before each
        // next click, so none lands on the title left of it.
        TopWindow menu;
        for (int x = main.width - 8; x > 0 && menu.id == 0; x -= 20) {
          if (popupMenu(display, &menu, std::chrono::milliseconds(0))) break;
          display.click(main, x, 10, 1);
          popupMenu(display, &menu, std::chrono::milliseconds(250));
        }
        // Help's menu has two commands: the lowest of the menus.
        if (menu.id == 0 || menu.height > 60) {
          *error = "the Help menu did not open (" + std::to_string(menu.height) + " pixels high)";
          return false;
        }
        display.key(menu, kDown);
        display.key(menu, kDown);
        display.key(menu, kReturn);
        if (!dialog(display, main, "About Tallix Fincraft", shown)) {
          *error = "the About dialog did not come up";
          return false;
        }
        return true;
      }
      case Opening::MenuBarMenu:
        display.click(main, 20, 10, 1);
        if (!popupMenu(display, shown, std::chrono::seconds(10))) {
          *error = "the Calculator menu did not open";
          return false;
        }
        return true;
    }
    return false;
  }
};

QTEST_GUILESS_MAIN(WindowStopTest)
#include "window_stop_test.moc"
