// Tallix_c ended from outside, as a CI job, a closed terminal, Ctrl+C or a
// lost display end it: each stop signal and the display going away save the
// game and the window settings as the Exit command does, with every key a
// client saw answered in the file; a standard error nobody reads changes
// nothing. Real processes, on the offscreen platform and on Xvfb.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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

#include "pipe_client.h"
#include "test_bench_protocol.h"

extern char **environ;

namespace {

constexpr auto kLimit = std::chrono::seconds(20);

struct Child {
  pid_t pid = -1;
  // The exit code, 128 + the signal that ended it, or -1 (after killing it)
  // when it did not end within the limit.
  int wait() {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

enum class Log { ToNull, ClosedPipe };

// Starts program in dir with the environment changed by set ("NAME=value")
// and unset (names); SIGPIPE at its default, as a shell leaves it. extraFd,
// when given, becomes the child's descriptor 3.
void spawn(Child *child, const std::vector<std::string> &args, const std::string &dir,
           const std::vector<std::string> &set, const std::vector<std::string> &unset, Log log, int extraFd = -1) {
  std::vector<std::string> environment;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool drop = false;
    for (const std::string &name : unset) drop = drop || entry.rfind(name + "=", 0) == 0;
    for (const std::string &value : set) drop = drop || entry.rfind(value.substr(0, value.find('=') + 1), 0) == 0;
    if (!drop) environment.push_back(entry);
  }
  environment.insert(environment.end(), set.begin(), set.end());
  std::vector<char *> envp;
  for (auto &entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = args;
  std::vector<char *> argv;
  for (auto &arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int ends[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (log == Log::ClosedPipe) {
    QVERIFY(pipe(ends) == 0);
    close(ends[0]);  // the reader of `2>&1 | head` has gone
    posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const int started = posix_spawn(&child->pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (ends[1] >= 0) close(ends[1]);
  QVERIFY2(started == 0, args[0].c_str());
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
    Child window;
    spawn(&window, {TALLIX_C_PROGRAM, "--test-bench", "1", "--pipe-dir", path + "/pipes"}, path,
          {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + path + "/config"}, {},
          logClosed ? Log::ClosedPipe : Log::ToNull);
    std::string error;
    QVERIFY2(typeTwelve(path + "/pipes", &error), error.c_str());
    QVERIFY2(savedEntry(path) < 0, "nothing is saved before the stop");
    kill(window.pid, signal);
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
    Child window;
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
    kill(window.pid, SIGTERM);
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
    Child server;
    spawn(&server, {"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp"}, path, {}, {}, Log::ToNull,
          numberPipe[1]);
    close(numberPipe[1]);
    std::string display;
    char c = 0;
    while (read(numberPipe[0], &c, 1) == 1 && c != '\n') display += c;
    close(numberPipe[0]);
    QVERIFY2(!display.empty(), "Xvfb gave no display number");

    Child window;
    spawn(&window, {TALLIX_C_PROGRAM, "--test-bench", "1", "--pipe-dir", path + "/pipes"}, path,
          {"DISPLAY=:" + display, "XDG_CONFIG_HOME=" + path + "/config"}, {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"},
          Log::ToNull);
    std::string error;
    QVERIFY2(typeTwelve(path + "/pipes", &error), error.c_str());
    kill(server.pid, SIGKILL);
    server.wait();
    const int code = window.wait();
    QVERIFY2(code >= 0 && code < 128, "ended by a signal, or did not end");
    QCOMPARE(savedEntry(path), 12L);
    QVERIFY2(settingsSaved(path), "the window settings were not saved");
  }
};

QTEST_GUILESS_MAIN(WindowStopTest)
#include "window_stop_test.moc"
