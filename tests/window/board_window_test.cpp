// The calculator window on the emulated board, through the dialog and the
// board's port, with the board run by the test (no board thread): keys held
// on the face stay closed in the key matrix until they are let go, the LCD
// follows the board's display memory and is dark while the board is off,
// the commands that have no meaning on a board are disabled, Reset powers
// the board up again, and closing the window keeps backup RAM and clock.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <QFile>
#include <QProcess>
#include <sstream>
#include <functional>
#include <memory>

#include "bench_client.h"
#include "board_image.h"
#include "snapshot_file.h"
#include "pipe.h"
#include "pipe_client.h"
#include "test_bench.h"
#include "test_bench_protocol.h"
#include "board_port.h"
#include "board_window.h"
#include "key_table.h"
#include "lcd_decode.h"
#include "tallix_dlg.h"
#include "virtual_lcd.h"

namespace {

constexpr uint32_t kSramBase = 0x00200000;

// The dialog with its Reset question answered by the test.
class TestDialog : public CTallix_cDlg {
 public:
  using CTallix_cDlg::CTallix_cDlg;
  Answer answer = Answer::No;

 protected:
  Answer showMessage(const QString &, bool yesNo) override { return yesNo ? answer : Answer::Ok; }
  void popupMenu(QMenu &, QPoint) override {}
};

std::unique_ptr<board::FirmwareImage> loadImage() {
  auto image = std::make_unique<board::FirmwareImage>();
  std::string error;
  if (!board::FirmwareImage::load(board_test::boardImagePath(), image.get(), &error)) return nullptr;
  return image;
}

// The firmware's own record of the keys it sees held: KeysDown, the first
// word of System, one bit per key at 6 x (row - 1) + (column - 1).
uint64_t firmwareKeysDown(board::Board &b, uint32_t systemAddress) {
  uint64_t down = 0;
  std::memcpy(&down, b.chip().sram() + (systemAddress - kSramBase), sizeof down);
  return down;
}
uint64_t keyBit(int code) { return uint64_t{1} << (6 * (code / 10 - 1) + (code % 10 - 1)); }

QPoint centreOf(int code) { return KeyRegion(code).boundingRect().center(); }

// One window on one board, in a directory of its own for the state file.
struct Rig {
  QTemporaryDir dir;
  std::unique_ptr<BoardPort> port;
  std::unique_ptr<TestDialog> dialog;
  uint32_t system = 0;
  // What the Record item's question is answered with.
  QString recordPath;
  // Options beyond the state file, pacing and output pipe.
  std::function<void(BoardPortOptions &)> configure;

  bool open(bool outputPipe = false, const std::function<bool(board::FirmwareImage &)> &patch = {},
            bool paced = false) {
    auto image = loadImage();
    if (image && patch && !patch(*image)) return false;
    if (!image || !dir.isValid()) return false;
    system = image->symbol("System").value_or(0);
    BoardPortOptions options;
    options.stateFile = dir.filePath(QStringLiteral("TallixBoardState.bin")).toStdString();
    options.paced = paced;
    options.outputPipe = outputPipe;
    if (configure) configure(options);
    port = std::make_unique<BoardPort>(std::move(image), options);
    dialog = std::make_unique<TestDialog>(*port);
    ShowBoardInDialog(*dialog, *port, board_test::boardImagePath(), [this] { return recordPath; });
    dialog->initialise();
    dialog->show();
    return QTest::qWaitForWindowExposed(dialog.get()) && system != 0;
  }
  board::Board &board() { return port->host().board(); }
  // Virtual time passes; then the window takes its look at the board.
  void run(uint64_t ms) {
    port->host().advance(board::ticksFromMs(ms));
    port->poll();
  }
  LcdImage lcd() { return port->host().lcd(); }
  std::string text() { return DecodeTextLine(lcd()); }
  std::string number() { return DecodeNumberLine(lcd()); }
  uint64_t keysDown() { return firmwareKeysDown(board(), system); }
  QWindow *window() { return dialog->windowHandle(); }
  QPoint at(int code) { return dialog->faceOrigin() + centreOf(code); }
  void press(int code) { QTest::mousePress(window(), Qt::LeftButton, {}, at(code)); }
  void release(int code) { QTest::mouseRelease(window(), Qt::LeftButton, {}, at(code)); }
  void click(int code, uint64_t heldMs) {
    press(code);
    run(heldMs);
    release(code);
    run(300);
  }
  void pcKey(QEvent::Type type, int qtKey) {
    QKeyEvent event(type, qtKey, {}, QString());
    QApplication::sendEvent(dialog.get(), &event);
  }
};

// The picture a virtual LCD draws from the chip's display memory as it is,
// for comparison with the window's.
QImage drawnFrom(const uint64_t *memory) {
  LcdImage rows{};
  std::copy(memory, memory + rows.size(), rows.begin());
  CVirtualLCD reference([rows](LcdImage &out) { out = rows; });
  reference.Redraw();
  return reference.smallImage();
}

bool blank(const QImage &image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != CVirtualLCD::kBackground) return false;
  return true;
}

}  // namespace

class BoardWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir m_settingsDir;

 private slots:
  void initTestCase() {
    // Fails (never skips) without the image, as the board's own tests do.
    QVERIFY2(loadImage() != nullptr, qPrintable(QStringLiteral("board image missing or unusable: %1; build it with `make "
                                                               "build-board` (or the board preset)")
                                                    .arg(QString::fromStdString(board_test::boardImagePath()))));
    QVERIFY(m_settingsDir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
    std::string error;
    QVERIFY2(SetPipeDirectory(m_settingsDir.filePath(QStringLiteral("pipes")).toStdString(), &error), error.c_str());
  }

  void lcdShowsTheBoardsDisplayMemory() {
    Rig rig;
    QVERIFY(rig.open());
    rig.run(500);
    QCOMPARE(rig.text(), std::string("Number?"));
    QCOMPARE(rig.number(), std::string("0"));
    QVERIFY(rig.board().chip().lcdOn());
    QCOMPARE(rig.dialog->lcd().smallImage(), drawnFrom(rig.board().chip().lcdDisplayMemory()));
    rig.click(62, 150);  // "1"
    rig.click(44, 150);  // "9"
    QCOMPARE(rig.number(), std::string("19"));
    QCOMPARE(rig.dialog->lcd().smallImage(), drawnFrom(rig.board().chip().lcdDisplayMemory()));
    QVERIFY(rig.dialog->windowTitle().contains(QStringLiteral("emulated board")));
  }

  // The key report of a click: its letter, then the display after the key
  // as the board shows it, then the two empty text lines.
  void clickReportsTheDisplayOnTheOutputPipe() {
    Rig rig;
    QVERIFY(rig.open(true));
    rig.run(500);
    std::string error;
    auto watcher = ConnectPipe(LocalPipeAddress(kTestBenchOutputName), std::chrono::seconds(5), &error);
    QVERIFY2(watcher, error.c_str());
    // The writer takes its client with the first report after it came:
    // reports of code 0 (no letter, 164 bytes) until one arrives.
    std::string stream;
    for (int attempt = 0; attempt < 100 && stream.empty(); ++attempt) {
      rig.port->sendKeyReport(0);
      rig.run(20);
      watcher->receive(164, std::chrono::milliseconds(50), &stream, &error);
    }
    QCOMPARE(stream.size(), std::size_t{164});
    while (watcher->receive(164, std::chrono::milliseconds(200), &stream, &error)) stream.clear();

    rig.click(63, 150);  // "2"
    const char letter = KeyLetter(63);
    QVERIFY(letter != 0);
    std::string report;
    QVERIFY2(watcher->receive(165, std::chrono::seconds(5), &report, &error), error.c_str());
    QCOMPARE(report[0], letter);
    QCOMPARE(static_cast<uint8_t>(report[1]), kLcdAnswerLength);
    LcdRows rows{};
    QVERIFY2(ParseLcdDump(report.substr(2, kLcdDumpDigits), &rows, &error), error.c_str());
    QCOMPARE(DecodeNumberLine(rows), std::string("2"));
    QCOMPARE(DecodeTextLine(rows), std::string("Number?"));
    QCOMPARE(report.substr(2 + kLcdDumpDigits), std::string("\0\0\0", 3));
  }

  void mouseKeyStaysClosedUntilTheButtonGoesUp() {
    Rig rig;
    QVERIFY(rig.open());
    rig.run(500);
    rig.press(63);  // "2"
    for (int second = 0; second < 3; ++second) {
      rig.run(1000);
      QVERIFY2(rig.keysDown() & keyBit(63), "the firmware saw the key go up while the button was down");
    }
    QCOMPARE(rig.number(), std::string("2"));  // held three seconds, counted once
    rig.release(63);
    rig.run(300);
    QCOMPARE(rig.keysDown(), uint64_t{0});
    QCOMPARE(rig.number(), std::string("2"));
  }

  void pcKeyStaysClosedUntilItGoesUp() {
    Rig rig;
    QVERIFY(rig.open());
    rig.run(500);
    rig.pcKey(QEvent::KeyPress, Qt::Key_7);
    rig.run(2000);
    QVERIFY(rig.keysDown() & keyBit(42));
    QCOMPARE(rig.number(), std::string("7"));
    rig.pcKey(QEvent::KeyRelease, Qt::Key_7);
    rig.run(300);
    QCOMPARE(rig.keysDown(), uint64_t{0});
    rig.pcKey(QEvent::KeyPress, Qt::Key_7);
    rig.pcKey(QEvent::KeyRelease, Qt::Key_7);  // no time held at all
    rig.run(300);
    QCOMPARE(rig.number(), std::string("77"));
  }

  // The second press of a double click is let go at once; the board still
  // sees both presses.
  void doubleClickEntersTheKeyTwice() {
    Rig rig;
    QVERIFY(rig.open());
    rig.run(500);
    QTest::mouseDClick(rig.window(), Qt::LeftButton, {}, rig.at(52));  // "4"
    rig.run(500);
    QCOMPARE(rig.number(), std::string("44"));
    QCOMPARE(rig.keysDown(), uint64_t{0});
  }

  // Five minutes after the last key the board switches off and the display
  // goes dark; ON, held on the face, is the wake-up pin and brings it back.
  void darkWhileOffAndOnWakesTheBoard() {
    Rig rig;
    QVERIFY(rig.open());
    rig.run(500);
    rig.click(62, 150);
    rig.run(306 * 1000);
    QVERIFY(!rig.board().chip().lcdOn());
    QCOMPARE(rig.lcd(), LcdImage{});
    QVERIFY(blank(rig.dialog->lcd().smallImage()));
    rig.press(71);
    rig.run(400);
    QVERIFY2(rig.keysDown() & keyBit(71), "ON held is not seen by the firmware");
    QVERIFY(rig.board().chip().lcdOn());
    QCOMPARE(rig.text(), std::string("Number?"));
    QCOMPARE(rig.number(), std::string("1"));
    QVERIFY(!blank(rig.dialog->lcd().smallImage()));
    rig.release(71);
    rig.run(300);
    QCOMPARE(rig.keysDown(), uint64_t{0});
  }

  // What cannot be read as a board state is reported and left as it is:
  // the board powers up with a fresh game and the file is not saved over.
  void unreadableStateFileIsKept() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("TallixBoardState.bin"));
    const QByteArray garbage("not a board state");
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      QCOMPARE(file.write(garbage), qint64(garbage.size()));
    }
    auto image = loadImage();
    QVERIFY(image);
    BoardPortOptions options;
    options.stateFile = path.toStdString();
    options.paced = false;
    options.outputPipe = false;
    BoardPort port(std::move(image), options);
    {
      TestDialog dialog(port);
      dialog.initialise();
      port.host().advance(board::ticksFromMs(500));
      QCOMPARE(port.host().board().chip().resetType(), chip::ResetType::PowerUp);
      QCOMPARE(DecodeTextLine(port.host().lcd()), std::string("Number?"));
      dialog.close();
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), garbage);
  }

  // The board on its own thread, as Tallix_c runs it: the window's event
  // loop redraws the LCD as the board's display changes, a click held on
  // the face enters its digit.
  void pacedBoardFollowsTheFace() {
    Rig rig;
    QVERIFY(rig.open(false, {}, true));
    QTRY_COMPARE_WITH_TIMEOUT(rig.text(), std::string("Number?"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!blank(rig.dialog->lcd().smallImage()), 10000);
    const QImage before = rig.dialog->lcd().smallImage();
    rig.press(53);  // "5"
    QTest::qWait(200);
    rig.release(53);
    QTRY_COMPARE_WITH_TIMEOUT(rig.number(), std::string("5"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.dialog->lcd().smallImage() != before, 10000);
    rig.dialog->close();  // stops the board thread and saves
    QVERIFY(QFile::exists(rig.dir.filePath(QStringLiteral("TallixBoardState.bin"))));
  }

  // Record in the menu, on the board thread as Tallix_c runs it: a click on
  // the face, a key from a test system on the input pipe (its key tap and
  // settling) and the time between, until Stop Recording. tallix-board
  // replays the file state for state, and the board it ends with shows
  // what the window showed.
  void recordItemWritesARecordThatTallixBoardReplays() {
    Rig rig;
    rig.recordPath = rig.dir.filePath(QStringLiteral("window.rec"));
    QVERIFY(rig.open(false, {}, true));
    QTRY_COMPARE_WITH_TIMEOUT(rig.text(), std::string("Number?"), 10000);
    QAction *record = nullptr;
    for (QAction *top : rig.dialog->findChild<QMenuBar *>()->actions()) {
      if (!top->menu()) continue;
      for (QAction *item : top->menu()->actions()) {
        if (item->text() == QString::fromLatin1(kRecordItem)) record = item;
      }
    }
    QVERIFY(record);
    record->trigger();
    QCOMPARE(record->text(), QString::fromLatin1(kStopRecordingItem));
    rig.press(53);  // "5"
    QTest::qWait(150);
    rig.release(53);
    QTRY_COMPARE_WITH_TIMEOUT(rig.number(), std::string("5"), 10000);
    rig.dialog->runCommand(IdPcCalc1);
    std::string error;
    {
      auto connection = ConnectPipe(LocalPipeAddress(TestBenchInputName(1)), std::chrono::seconds(10), &error);
      QVERIFY2(connection, error.c_str());
      BenchClient client(std::move(connection), std::chrono::seconds(10));
      QVERIFY2(client.keys({44}, &error), error.c_str());  // "9"
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig.number(), std::string("59"), 10000);
    QTest::qWait(100);
    record->trigger();
    QCOMPARE(record->text(), QString::fromLatin1(kRecordItem));
    const LcdImage shown = rig.lcd();

    const QString replayed = rig.dir.filePath(QStringLiteral("replayed.snap"));
    QProcess replay;
    replay.setProcessChannelMode(QProcess::MergedChannels);
    replay.start(QStringLiteral(TALLIX_BOARD_PROGRAM),
                 {QStringLiteral("--no-state"), QStringLiteral("--replay"), rig.recordPath, QStringLiteral("--save-snapshot"),
                  replayed, QString::fromStdString(board_test::boardImagePath())});
    QVERIFY(replay.waitForFinished(30000));
    const QString said = QString::fromLocal8Bit(replay.readAll());
    QVERIFY2(replay.exitCode() == 0 && said.contains(QStringLiteral("every state as recorded")), qPrintable(said));

    auto image = loadImage();
    board::Board fresh(*image, board::BoardConfig{});
    std::ostringstream log;
    board::BoardBenchSession session(fresh, {}, [&fresh](uint64_t ticks) { fresh.runFor(ticks); }, log);
    std::vector<uint8_t> payload;
    QVERIFY2(board::ReadSnapshotFile(replayed.toStdString(), fresh.imageHash(), &payload, &error) &&
                 board::RestoreSnapshot(payload, fresh, session, &error),
             error.c_str());
    LcdImage end{};
    board::BoardLcdRows(fresh.chip(), end.data());
    QCOMPARE(DecodeNumberLine(end), std::string("59"));
    QVERIFY(end == shown);
  }

  // Started for a test system: a client that sends nothing is kept while it
  // is alone on the pipe, and let go once another waits, who is then served.
  void aSilentClientIsLetGoWhileAnotherWaits() {
    Rig rig;
    rig.configure = [](BoardPortOptions &options) {
      options.clientsInTurn = true;
      options.clientIdle = std::chrono::milliseconds(200);
    };
    QVERIFY(rig.open(false, {}, true));
    rig.port->selectTestBenchInput(2);
    const std::string address = LocalPipeAddress(TestBenchInputName(2));
    std::string error, none;
    auto silent = ConnectPipe(address, std::chrono::seconds(10), &error);
    QVERIFY2(silent, error.c_str());
    QVERIFY(!silent->receive(1, std::chrono::milliseconds(600), &none, &error));
    QVERIFY2(silent->timedOut(), "let go with nobody waiting");
    auto connection = ConnectPipe(address, std::chrono::seconds(10), &error);
    QVERIFY2(connection, error.c_str());
    BenchClient waiting(std::move(connection), std::chrono::seconds(10));
    std::string dump;
    QVERIFY2(waiting.lcd(&dump, &error), error.c_str());
    QVERIFY(!silent->receive(1, std::chrono::seconds(5), &none, &error));
    QVERIFY2(!silent->timedOut(), "the silent client was not let go");
  }

  // An undefined instruction planted at the start of init(), which every
  // power-up runs: the board stops, the title says so, the window goes on.
  void faultInTheImageStopsTheBoard() {
    Rig rig;
    QVERIFY(rig.open(false, [](board::FirmwareImage &image) {
      const auto init = image.symbol("_Z4initv");
      return init && image.patch(*init, {0x00, 0xDE});  // Thumb 0xDE00
    }));
    rig.run(500);
    QVERIFY(rig.port->host().faulted());
    QVERIFY2(rig.dialog->windowTitle().endsWith(QStringLiteral("(stopped on a fault)")),
             qPrintable(rig.dialog->windowTitle()));
    QVERIFY(rig.port->host().faultReport().find("init()") != std::string::npos);
    const uint64_t stoppedAt = rig.board().now();
    rig.click(62, 150);
    QCOMPARE(rig.board().now(), stoppedAt);
    QVERIFY(rig.dialog->isVisible());
  }

  void boardlessCommandsAreDisabled() {
    Rig rig;
    QVERIFY(rig.open());
    for (int command : {IdOnPlus, IdOnMinus, IdOnPv, IdOnPmt, IdOnNAmort}) {
      QVERIFY(rig.dialog->menuBarAction(command));
      QVERIFY2(!rig.dialog->menuBarAction(command)->isEnabled(), qPrintable(QString::number(command)));
    }
    for (int command : {IdReset, IdCopyScreen, IdPcCalc1, IdPcCalc5, IdExit, IdHideTitlebarBar, IdAboutMenu})
      QVERIFY2(rig.dialog->menuBarAction(command)->isEnabled(), qPrintable(QString::number(command)));
    QStringList disabledMenus;
    for (QAction *top : rig.dialog->menuBar().actions())
      if (!top->isEnabled()) disabledMenus << top->text();
    QCOMPARE(disabledMenus, QStringList{QStringLiteral("Special Keys")});

    std::unique_ptr<QMenu> logo = rig.dialog->buildLogoMenu();
    QStringList disabledInLogo;
    for (QAction *a : logo->actions())
      if (!a->isSeparator() && !a->isEnabled()) disabledInLogo << a->text();
    QCOMPARE(disabledInLogo, (QStringList{"ON +", "ON -", "ON + PV", "ON + PMT", "ON + N + Amort"}));

    rig.run(500);
    rig.dialog->runCommand(IdOnPlus);
    rig.run(500);
    QCOMPARE(rig.number(), std::string("0"));
    QCOMPARE(rig.keysDown(), uint64_t{0});
  }

  void resetPowersTheBoardUpAgain() {
    Rig rig;
    QVERIFY(rig.open());
    rig.run(500);
    rig.click(62, 150);
    rig.click(63, 150);
    rig.run(500);
    QCOMPARE(rig.number(), std::string("12"));
    const unsigned powerUps = rig.board().powerStats().resets["power-up"];
    rig.dialog->answer = CTallix_cDlg::Answer::No;
    rig.dialog->runCommand(IdReset);
    rig.run(500);
    QCOMPARE(rig.number(), std::string("12"));
    rig.dialog->answer = CTallix_cDlg::Answer::Yes;
    rig.dialog->runCommand(IdReset);
    rig.run(500);
    QCOMPARE(rig.board().powerStats().resets["power-up"], powerUps + 1u);
    QCOMPARE(rig.board().chip().resetType(), chip::ResetType::PowerUp);
    QCOMPARE(rig.text(), std::string("Number?"));
    QCOMPARE(rig.number(), std::string("0"));
  }

  // A save that fails when the window closes says which step failed and
  // why, as tallix-board does, instead of a bare "could not write".
  void aFailedSaveAtCloseNamesItsReason() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("gone"));
    QVERIFY(QDir().mkpath(folder));
    auto image = loadImage();
    QVERIFY(image);
    BoardPortOptions options;
    options.stateFile = (folder + QStringLiteral("/TallixBoardState.bin")).toStdString();
    options.paced = false;
    options.outputPipe = false;
    BoardPort port(std::move(image), options);
    TestDialog dialog(port);
    dialog.initialise();
    port.host().advance(board::ticksFromMs(500));
    QVERIFY(QDir(folder).removeRecursively());
    const QString logPath = dir.filePath(QStringLiteral("stderr.txt"));
    std::fflush(stderr);
    const int saved = dup(2);
    const int log = ::open(logPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(saved >= 0 && log >= 0);
    dup2(log, 2);
    dialog.close();
    std::fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
    ::close(log);
    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromLocal8Bit(file.readAll());
    const QString expected = QStringLiteral("could not write ") + QString::fromStdString(options.stateFile) + QStringLiteral(": ");
    QVERIFY2(text.contains(expected), qPrintable(text));
    QVERIFY2(text.contains(QString::fromLocal8Bit(std::strerror(ENOENT))), qPrintable(text));
  }
  // Closing the window saves backup RAM and clock; the next start wakes the
  // board with the game as it was.
  void closingKeepsTheGameForTheNextStart() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString stateFile = dir.filePath(QStringLiteral("TallixBoardState.bin"));
    for (int run = 0; run < 2; ++run) {
      auto image = loadImage();
      QVERIFY(image);
      BoardPortOptions options;
      options.stateFile = stateFile.toStdString();
      options.paced = false;
      options.outputPipe = false;
      BoardPort port(std::move(image), options);
      TestDialog dialog(port);
      dialog.initialise();
      port.host().advance(board::ticksFromMs(500));
      if (run == 0) {
        QVERIFY(!QFile::exists(stateFile));
        for (int code : {64, 72}) {  // "30"
          port.injectKey(code);
          port.host().advance(board::ticksFromMs(150));
          port.releaseKey(code);
          port.host().advance(board::ticksFromMs(300));
        }
        QCOMPARE(DecodeNumberLine(port.host().lcd()), std::string("30"));
        dialog.close();
        QVERIFY(QFile::exists(stateFile));
      } else {
        QCOMPARE(DecodeNumberLine(port.host().lcd()), std::string("30"));
        QCOMPARE(port.host().board().chip().resetType(), chip::ResetType::WakeUp);
      }
    }
  }
};

QTEST_MAIN(BoardWindowTest)
#include "board_window_test.moc"
