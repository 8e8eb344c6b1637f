// A click's key report on the output pipe, against the real engine: the
// report carries the LCD after the clicked key, also when the key worker
// reaches that key only after the button has gone up.
#include <QDir>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "engine_port.h"
#include "pipe.h"
#include "test_bench.h"
#include "tallix_dlg.h"

namespace {

// The engine's port, counting the refresh requests the key worker posts to
// the window: a worker that has posted one waits until the window runs it.
class CountingPort : public SimulatorPort {
 public:
  explicit CountingPort(std::unique_ptr<SimulatorPort> real) : m_real(std::move(real)) {}
  std::atomic<int> posts{0};

  void start(std::function<void(std::function<void()>)> post, std::function<bool()> own,
             std::function<void()> repaint, std::function<void()> stateLoaded) override {
    m_real->start(
        [this, post](std::function<void()> job) {
          post(std::move(job));
          ++posts;
        },
        std::move(own), std::move(repaint), std::move(stateLoaded));
  }
  bool stop() override { return m_real->stop(); }
  void requestRefresh() override { m_real->requestRefresh(); }
  void injectKey(int code) override { m_real->injectKey(code); }
  void releaseKey(int code) override { m_real->releaseKey(code); }
  void sendKeyReport(int code) override { m_real->sendKeyReport(code); }
  void selectTestBenchInput(int n) override { m_real->selectTestBenchInput(n); }
  bool testBenchInputFinished() override { return m_real->testBenchInputFinished(); }
  void resetApplication() override { m_real->resetApplication(); }
  void copyLcdMemory(LcdImage &rows) override { m_real->copyLcdMemory(rows); }

 private:
  std::unique_ptr<SimulatorPort> m_real;
};

// The dump as the wire carries it: twenty 32-bit words, COM0's low half
// first, eight upper-case hex digits each.
QByteArray dumpOf(SimulatorPort &port) {
  LcdImage rows{};
  port.copyLcdMemory(rows);
  QByteArray dump;
  for (const std::uint64_t row : rows) {
    for (int half = 0; half < 2; ++half) {
      const auto word = static_cast<std::uint32_t>(row >> (32 * half));
      dump += QByteArray::number(word, 16).toUpper().rightJustified(8, '0');
    }
  }
  return dump;
}

// Delivered straight to the dialog: the event loop does not run, so a
// worker's posted refresh stays pending.
void click(CTallix_cDlg &dialog, QPoint facePoint) {
  const QPointF at = dialog.faceOrigin() + facePoint;
  const QPointF global = dialog.mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(&dialog, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(&dialog, &release);
}

bool waitFor(const std::function<bool()> &done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

constexpr int kReportSize = 165;  // letter, 0xA1, 161-byte dump, two empty lines
constexpr QPoint kKey7{144, 520};  // code 42
constexpr QPoint kKey8{214, 520};  // code 43

}  // namespace

class KeyReportTest : public QObject {
  Q_OBJECT

  QTemporaryDir m_dir;

 private slots:
  void initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir::setCurrent(m_dir.path()));  // the state file goes here
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    std::string error;
    QVERIFY2(SetPipeDirectory(m_dir.filePath(QStringLiteral("pipes")).toStdString(), &error), error.c_str());
  }

  void reportShowsTheLcdAfterTheClickedKey() {
    CountingPort port(MakeEnginePort());
    CTallix_cDlg dialog(port);
    dialog.initialise();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QLocalSocket watcher;
    watcher.connectToServer(QString::fromStdString(LocalPipeAddress(kTestBenchOutputName)));
    QVERIFY(watcher.waitForConnected(5000));
    // The report writer takes its client with the first report after it
    // came; reports of code 0 (no letter) until one arrives, then quiet.
    QByteArray stream;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          port.sendKeyReport(0);
          watcher.waitForReadyRead(50);
          stream += watcher.readAll();
          return !stream.isEmpty();
        }(),
        10000);
    QTest::qWait(200);
    watcher.readAll();
    stream.clear();

    // Key 7: once the worker has posted its repaint it waits for this
    // thread, which does not run events until both clicks are done.
    const int posted = port.posts;
    click(dialog, kKey7);
    QVERIFY(waitFor([&] { return port.posts > posted; }));
    const QByteArray after7 = dumpOf(port);
    // Key 8 goes up while the worker still waits: it has not had the key.
    click(dialog, kKey8);

    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          watcher.waitForReadyRead(20);
          stream += watcher.readAll();
          return stream.size() >= 2 * kReportSize;
        }(),
        10000);
    const QByteArray after8 = dumpOf(port);
    QVERIFY(after8 != after7);
    QCOMPARE(stream.size(), 2 * kReportSize);
    QCOMPARE(stream.at(0), '7');
    QCOMPARE(stream.mid(2, 160), after7);
    QCOMPARE(stream.at(kReportSize), '8');
    QCOMPARE(static_cast<unsigned char>(stream.at(kReportSize + 1)), 0xA1);
    QCOMPARE(stream.mid(kReportSize + 2, 160), after8);
    dialog.close();
  }
};

QTEST_MAIN(KeyReportTest)
#include "key_report_test.moc"
