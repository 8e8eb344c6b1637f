// Tallix_c --board started as a user starts it, on the offscreen platform:
// the board boots in the window and answers on the test-bench pipe as the
// simulator does, with keys pressed on its key matrix in real time.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <string>

#include "child_process.h"
#include "lcd_decode.h"
#include "pipe_client.h"
#include "test_bench_protocol.h"

namespace {

constexpr auto kLimit = std::chrono::seconds(10);

// The display through the pipe: a Q and its answer, decoded.
bool query(PipeConnection &pipe, LcdRows *rows, std::string *error) {
  if (!pipe.send(&kLcdQuery, 1, kLimit, error)) return false;
  std::string answer;
  if (!pipe.receive(kLcdAnswerSize, kLimit, &answer, error)) return false;
  if (static_cast<uint8_t>(answer[0]) != kLcdAnswerLength) {
    *error = "the answer does not start with 0xA1";
    return false;
  }
  return ParseLcdDump(answer.substr(1, kLcdDumpDigits), rows, error);
}

}  // namespace

class BoardStartTest : public QObject {
  Q_OBJECT

 private slots:
  void startsTheBoardAndShowsNumberPrompt() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pipes = dir.filePath(QStringLiteral("pipes"));
    QProcess window;
    window.setWorkingDirectory(dir.path());  // the board's state file goes here
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList environment = QProcess::systemEnvironment();
    environment << QStringLiteral("QT_QPA_PLATFORM=offscreen") << QStringLiteral("XDG_CONFIG_HOME=") + dir.path();
    window.setEnvironment(environment);
    window.start(QStringLiteral(TALLIX_C_PROGRAM), {QStringLiteral("--board"), QStringLiteral(TALLIX_BOARD_IMAGE),
                                                     QStringLiteral("--test-bench"), QStringLiteral("1"),
                                                     QStringLiteral("--pipe-dir"), pipes});
    QVERIFY2(window.waitForStarted(10000), qPrintable(window.errorString()));

    std::string error;
    auto pipe = ConnectPipe(PipeAddress(pipes.toStdString(), TestBenchInputName(1)), kLimit, &error);
    QVERIFY2(pipe, error.c_str());
    LcdRows rows{};
    QVERIFY2(query(*pipe, &rows, &error), error.c_str());
    QCOMPARE(DecodeTextLine(rows), std::string("Number?"));
    QCOMPARE(DecodeNumberLine(rows), std::string("0"));

    const char keys[] = {64, 72};  // "3", "0": tapped on the key matrix with a person's timing
    QVERIFY2(pipe->send(keys, sizeof keys, kLimit, &error), error.c_str());
    QVERIFY2(query(*pipe, &rows, &error), error.c_str());
    QCOMPARE(DecodeNumberLine(rows), std::string("30"));
    QCOMPARE(window.state(), QProcess::Running);

    window.kill();
    QVERIFY(window.waitForFinished(10000));
  }

  // A test runner hands over a pipe as --ready-fd: the line comes once the
  // input pipe is offered, so the first attempt to connect is answered.
  void readyOnceTheInputPipeIsOffered() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string pipes = dir.filePath(QStringLiteral("pipes")).toStdString();
    int ends[2];
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);  // only the handed-over copy stays open in the child
    test_support::ChildOptions options;
    options.dir = dir.path().toStdString();
    options.setEnv = {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + dir.path().toStdString()};
    options.extraFd = ends[1];
    options.extraFdAs = 3;
    test_support::ChildProcess window;
    std::string error;
    QVERIFY2(window.start({TALLIX_C_PROGRAM, "--board", TALLIX_BOARD_IMAGE, "--test-bench", "1", "--pipe-dir", pipes,
                           "--ready-fd", "3"},
                          options, &error),
             error.c_str());
    ::close(ends[1]);
    std::string said;
    char buffer[16];
    // Within the limit: a window that never says it is ready fails here.
    for (pollfd ready{ends[0], POLLIN, 0}; ::poll(&ready, 1, 10000) > 0;) {
      const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    QCOMPARE(said, std::string("ready\n"));
    auto pipe = ConnectPipe(PipeAddress(pipes, TestBenchInputName(1)), std::chrono::milliseconds(0), &error);
    QVERIFY2(pipe, error.c_str());
    LcdRows rows{};
    QVERIFY2(query(*pipe, &rows, &error), error.c_str());
    ::kill(window.pid(), SIGTERM);
    QCOMPARE(window.wait(), 0);
  }

  void imageThatCannotBeLoadedIsReported() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess window;
    QStringList environment = QProcess::systemEnvironment();
    environment << QStringLiteral("QT_QPA_PLATFORM=offscreen");
    window.setEnvironment(environment);
    window.start(QStringLiteral(TALLIX_C_PROGRAM), {QStringLiteral("--board"), dir.filePath(QStringLiteral("none.elf"))});
    QVERIFY(window.waitForFinished(10000));
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 1);
    const QString message = QString::fromLocal8Bit(window.readAllStandardError());
    QVERIFY2(message.contains(QStringLiteral("Tallix_c: ") + dir.filePath(QStringLiteral("none.elf"))), qPrintable(message));
  }
};

QTEST_GUILESS_MAIN(BoardStartTest)
#include "board_start_test.moc"
