// The command line of Tallix_c: options, their errors, --help before the
// toolkit starts, and the display check.
#include <QTest>
#include <cstdlib>
#include <string>
#include <vector>

#include "start_options.h"

namespace {

// The returned pointers point into storage, so the caller must keep it alive and unchanged for as
// long as argv is used. The list has no null at its end; the callers pass its size as the argument
// count.
std::vector<const char *> argvOf(const QStringList &args, std::vector<std::string> &storage) {
  // Drops what storage held before and puts the program name in front, as argv[0] is in a real
  // start.
  storage.assign(1, "Tallix_c");
  for (const QString &a : args) storage.push_back(a.toStdString());
  std::vector<const char *> argv;
  // A second loop, because adding a string may move the earlier ones and leave pointers taken
  // before it dangling.
  for (const std::string &s : storage) argv.push_back(s.c_str());
  return argv;
}

// Saves an environment variable when it is created and puts it back when its scope ends, which
// also happens when a failed QCOMPARE returns early.
struct SavedEnv {
  const char *name;
  QByteArray value;
  // qgetenv() gives an empty value both for an unset variable and for an empty one. This flag
  // tells them apart, so an unset variable is unset again and does not come back empty.
  bool had;
  explicit SavedEnv(const char *n) : name(n), value(qgetenv(n)), had(qEnvironmentVariableIsSet(n)) {}
  ~SavedEnv() {
    if (had) qputenv(name, value);
    else qunsetenv(name);
  }
};

}  // namespace

class StartOptionsTest : public QObject {
  Q_OBJECT

 private slots:
  void parse_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("testBench");
    QTest::addColumn<QString>("pipeDir");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("board");
    // Shared by the rows below and above the range, 0 and 12, which must give the same hint.
    const QString pipeRange = "(wanted: a whole number from 1 to 5)";
    QTest::newRow("nothing") << QStringList{} << true << 0 << "" << "" << "";
    QTest::newRow("pipe 3 in a directory") << QStringList{"--test-bench", "3", "--pipe-dir", "/tmp/p"} << true << 3
                                           << "/tmp/p" << "" << "";
    QTest::newRow("pipe 0") << QStringList{"--test-bench", "0"} << false << 0 << ""
                            << "bad value \"0\" for --test-bench " + pipeRange << "";
    QTest::newRow("pipe 12") << QStringList{"--test-bench", "12"} << false << 0 << ""
                             << "bad value \"12\" for --test-bench " + pipeRange << "";
    QTest::newRow("pipe missing") << QStringList{"--test-bench"} << false << 0 << ""
                                  << "missing value for --test-bench (N)" << "";
    QTest::newRow("directory missing") << QStringList{"--pipe-dir"} << false << 0 << ""
                                       << "missing value for --pipe-dir (DIR)" << "";
    // An empty word is a value that was given, so its message differs from that of a missing one.
    QTest::newRow("empty directory") << QStringList{"--pipe-dir", ""} << false << 0 << ""
                                     << "bad value \"\" for --pipe-dir (wanted: a DIR, not an empty word)" << "";
    QTest::newRow("board image") << QStringList{"--board", "build/firmware.elf", "--test-bench", "1"} << true << 1
                                 << "" << "" << "build/firmware.elf";
    // The word after --board is its value even when it looks like a toolkit option; it must not be
    // filtered out on the way to the parser.
    QTest::newRow("board image named -display") << QStringList{"--board", "-display"} << true << 0 << "" << ""
                                                << "-display";
    QTest::newRow("board image missing") << QStringList{"--board"} << false << 0 << ""
                                         << "missing value for --board (ELF)" << "";
    // Options of the toolkit must go together with their values: if "offscreen" or ":1" were left
    // behind, the parser would reject it as an unexpected argument. --test-bench stands between
    // them to show that own options survive.
    QTest::newRow("toolkit options left to the toolkit")
        << QStringList{"-platform", "offscreen", "--test-bench", "2", "-reverse", "--display", ":1"} << true << 2
        << "" << "" << "";
    QTest::newRow("unknown") << QStringList{"--bogus"} << false << 0 << "" << "unknown option --bogus" << "";
    QTest::newRow("a word") << QStringList{"firmware.elf"} << false << 0 << ""
                            << "unexpected argument \"firmware.elf\" (it takes only options)" << "";
  }
  void parse() {
    QFETCH(QStringList, args);
    QFETCH(bool, ok);
    QFETCH(int, testBench);
    QFETCH(QString, pipeDir);
    QFETCH(QString, error);
    QFETCH(QString, board);
    std::vector<std::string> storage;
    const std::vector<const char *> argv = argvOf(args, storage);
    TStartOptions options;
    // The parser gets a pointer to options and fills it while parsing, so options must outlive it.
    cli::OptionParser parser = StartOptionParser(&options);
    const cli::Outcome outcome = parser.parse(OwnArguments(static_cast<int>(argv.size()), argv.data()));
    QCOMPARE(outcome == cli::Outcome::kRun, ok);
    // Checked in both cases: a successful parse must leave the error text empty.
    QCOMPARE(QString::fromStdString(parser.error()), error);
    // After an error the options are not looked at; the 0 and "" in those rows are fillers.
    if (ok) {
      QCOMPARE(options.testBench, testBench);
      QCOMPARE(QString::fromStdString(options.pipeDirectory), pipeDir);
      QCOMPARE(QString::fromStdString(options.boardImage), board);
    }
  }

  void wantsHelp_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("help");
    QTest::newRow("--help") << QStringList{"--help"} << true;
    QTest::newRow("-h after options") << QStringList{"--test-bench", "2", "-h"} << true;
    // Here -h is the value of the option before it. Taking it for a request would make a directory
    // of that name unusable.
    QTest::newRow("a directory named -h") << QStringList{"--pipe-dir", "-h"} << false;
    QTest::newRow("an image named -h") << QStringList{"--board", "-h"} << false;
    QTest::newRow("no help") << QStringList{"--test-bench", "2"} << false;
  }
  void wantsHelp() {
    QFETCH(QStringList, args);
    QFETCH(bool, help);
    std::vector<std::string> storage;
    const std::vector<const char *> argv = argvOf(args, storage);
    TStartOptions options;
    cli::OptionParser parser = StartOptionParser(&options);
    // Compares two truth values, so the rows with false also pass for an outcome that is an error.
    QCOMPARE(parser.parse(OwnArguments(static_cast<int>(argv.size()), argv.data())) == cli::Outcome::kHelp, help);
  }

  void displayAvailable_data() {
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("available");
    QTest::newRow("nothing") << "" << "" << "" << QStringList{} << false;
    QTest::newRow("X display") << ":0" << "" << "" << QStringList{} << true;
    QTest::newRow("Wayland") << "" << "wayland-0" << "" << QStringList{} << true;
    QTest::newRow("platform in the environment") << "" << "" << "offscreen" << QStringList{} << true;
    QTest::newRow("platform option") << "" << "" << "" << QStringList{"-platform", "offscreen"} << true;
  }
  void displayAvailable() {
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    QFETCH(QString, platform);
    QFETCH(QStringList, args);
    QFETCH(bool, available);
    // Must stand before the calls of set, which overwrite these variables. They are restored at
    // the end of each row, so no row sees the values of another.
    SavedEnv d("DISPLAY"), w("WAYLAND_DISPLAY"), p("QT_QPA_PLATFORM");
    auto set = [](const char *name, const QString &value) {
      // An empty cell in the table means unset, not set to an empty text.
      if (value.isEmpty()) qunsetenv(name);
      else qputenv(name, value.toUtf8());
    };
    set("DISPLAY", display);
    set("WAYLAND_DISPLAY", wayland);
    set("QT_QPA_PLATFORM", platform);
    std::vector<std::string> storage;
    const std::vector<const char *> argv = argvOf(args, storage);
    // The arguments are passed along because a platform named on the command line makes up for the
    // absence of all three variables.
    QCOMPARE(DisplayAvailable(static_cast<int>(argv.size()), argv.data()), available);
  }
};

// The display check and the options come before the toolkit, so they are tested without an
// application object, which also lets the rows change the platform variables freely.
QTEST_APPLESS_MAIN(StartOptionsTest)
#include "start_options_test.moc"
