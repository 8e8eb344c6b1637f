// Tallix_c --board started as a user starts it, on the offscreen platform:
// the board boots in the window and answers on the test-bench pipe as the
// simulator does, with keys pressed on its key matrix in real time.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <string>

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
