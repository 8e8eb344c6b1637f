#include "scenario_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pipe_client.h"
#include "scenario_interrupt.h"
#include "scenario_link.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStopGrace = std::chrono::seconds(5);
constexpr auto kPoll = std::chrono::milliseconds(1);
constexpr auto kConnectSlice = std::chrono::milliseconds(100);
// The descriptor the target writes "ready" to (--ready-fd).
constexpr int kReadyFd = 3;

std::string temporaryRoot() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tallix-scenario-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return "";
  return buffer.data();
}

// Only async-signal-safe calls between fork and exec: everything is
// prepared by the parent. readyFd: the write end of the ready pipe, handed
// on as kReadyFd (-1: none).
[[noreturn]] void becomeTarget(const std::string &root, int logFd, int readyFd, pid_t parent, char *const argv[]) {
  ::setpgid(0, 0);  // the terminal's Ctrl-C reaches tallix-bench, which stops us
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  const int devNull = ::open("/dev/null", O_RDONLY);
  if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
  ::dup2(logFd, STDOUT_FILENO);
  ::dup2(logFd, STDERR_FILENO);
  if (readyFd >= 0) {
    // dup2 onto itself would keep close-on-exec.
    if (readyFd == kReadyFd) {
      ::fcntl(kReadyFd, F_SETFD, 0);
    } else {
      ::dup2(readyFd, kReadyFd);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);  // ignored in tallix-bench, and an ignored signal stays so across exec
  if (::chdir(root.c_str()) != 0) ::_exit(127);
  ::execv(argv[0], argv);
  static const char kFailed[] = "tallix-bench: cannot execute the target program\n";
  ::write(STDERR_FILENO, kFailed, sizeof kFailed - 1);
  ::_exit(127);
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exited with code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("was killed by signal ") + std::to_string(WTERMSIG(status));
  return "ended";
}

bool isExecutable(const std::string &path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::filesystem::path thisProgramsFolder() {
  std::error_code code;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", code);
  return code ? std::filesystem::path() : self.parent_path();
}

// Where the build tree puts a program, seen from tallix-bench's own folder
// (tools/bench), so that a run straight from the build needs no options.
std::string inThisBuildTree(const std::string &name) {
  const std::filesystem::path folder = thisProgramsFolder();
  if (folder.empty()) return "";
  if (name == "tallix-headless") return (folder / "../../simulator/headless" / name).lexically_normal().string();
  if (name == "tallix-board") return (folder / "../board" / name).lexically_normal().string();
  return "";
}

std::string onPath(const std::string &name) {
  const char *path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (isExecutable(candidate)) return candidate;
  }
  return "";
}

}  // namespace

std::string FindProgram(const std::string &name, const std::string &given, const std::string &option,
                        std::string *error) {
  if (!given.empty()) {
    // Absolute: the target starts in a directory of its own.
    if (isExecutable(given)) return std::filesystem::absolute(given).string();
    *error = option + " " + given + ": not an executable file";
    return "";
  }
  const std::filesystem::path folder = thisProgramsFolder();
  const std::string beside = folder.empty() ? "" : (folder / name).string();
  if (!beside.empty() && isExecutable(beside)) return beside;
  const std::string built = inThisBuildTree(name);
  if (!built.empty() && isExecutable(built)) return built;
  const std::string found = onPath(name);
  if (!found.empty()) return std::filesystem::absolute(found).string();
  *error = "cannot find " + name + ": it is not next to tallix-bench, in its build tree nor on PATH; give it with " +
           option + " FILE";
  return "";
}

std::unique_ptr<TargetProcess> TargetProcess::start(const LaunchPlan &plan, std::string *error) {
  const std::string root = temporaryRoot();
  if (root.empty()) {
    *error = std::string("cannot create a temporary directory: ") + std::strerror(errno);
    return nullptr;
  }
  const std::string pipeDir = root + "/pipes";  // the target creates it, mode 0700
  // The target says when its pipe is offered, so that connecting needs no
  // retries; without the pipe the runner tries to connect until it can.
  int ready[2] = {-1, -1};
  if (::pipe2(ready, O_CLOEXEC) != 0) ready[0] = ready[1] = -1;
  std::vector<std::string> words = {plan.program, "--test-bench", "1", "--pipe-dir", pipeDir};
  if (ready[1] >= 0) words.insert(words.end(), {"--ready-fd", std::to_string(kReadyFd)});
  words.insert(words.end(), plan.arguments.begin(), plan.arguments.end());
  std::vector<char *> argv;
  for (auto &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int logFd = ::open((root + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto closeReady = [&ready] {
    for (int &fd : ready) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  };
  if (logFd < 0) {
    *error = std::string("cannot create the target's log: ") + std::strerror(errno);
    closeReady();
    std::filesystem::remove_all(root);
    return nullptr;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) becomeTarget(root, logFd, ready[1], parent, argv.data());
  ::close(logFd);
  if (ready[1] >= 0) ::close(ready[1]);
  ready[1] = -1;
  if (pid < 0) {
    *error = std::string("cannot start ") + plan.program + ": " + std::strerror(errno);
    closeReady();
    std::filesystem::remove_all(root);
    return nullptr;
  }
  RegisterChild(pid);
  std::unique_ptr<TargetProcess> process(new TargetProcess(root, pid));
  process->m_inputAddress = pipeDir + "/Test-Bench";
  process->m_program = plan.program;
  process->m_startTimeout = plan.startTimeout;
  process->m_readyFd = ready[0];
  return process;
}

// Until the line "ready" or the end of the ready pipe (the target ended, or
// was gone before it got there); false when the time ran out or Ctrl-C came.
bool TargetProcess::awaitReady(Clock::time_point deadline, std::string *error) {
  std::string said;
  for (;;) {
    if (Interrupted()) {
      *error = "interrupted";
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      *error = m_program + " did not offer its pipe within " + DescribeSeconds(m_startTimeout) + logTail();
      return false;
    }
    // In slices, so that a Ctrl-C is seen soon.
    pollfd readable{m_readyFd, POLLIN, 0};
    const int polled = ::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    char bytes[16];
    const ssize_t n = ::read(m_readyFd, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(bytes, static_cast<std::size_t>(n));
    if (said.find('\n') != std::string::npos) break;
  }
  ::close(m_readyFd);
  m_readyFd = -1;
  return true;
}

std::unique_ptr<PipeLink> TargetProcess::connect(std::chrono::milliseconds answerTimeout, WaitStyle wait,
                                                 std::string *error) {
  const auto deadline = Clock::now() + m_startTimeout;
  // Told, or the target ended: either way the first attempt below finds
  // the pipe or the exit.
  if (m_readyFd >= 0 && !awaitReady(deadline, error)) return nullptr;
  for (;;) {
    const std::string status = exitStatus();
    if (!status.empty()) {
      *error = m_program + " " + status + " before it offered its pipe" + logTail();
      return nullptr;
    }
    if (Interrupted()) {
      *error = "interrupted";
      return nullptr;
    }
    std::string reason;
    if (auto link = PipeLink::open(m_inputAddress, kConnectSlice, answerTimeout, wait, &reason)) return link;
    if (Clock::now() >= deadline) {
      *error = m_program + " did not offer its pipe within " + DescribeSeconds(m_startTimeout) + logTail();
      return nullptr;
    }
  }
}

TargetProcess::TargetProcess(std::string root, pid_t pid) : m_root(std::move(root)), m_pid(pid) {}

std::string TargetProcess::exitStatus() {
  // WNOWAIT: the pid stays ours until it is unregistered, so an interrupt
  // never kills a process that took over a reaped pid.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
    return "";
  }
  UnregisterChild(m_pid);
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_reaped = true;
  return describeStatus(status);
}

// Blocks until the process has ended or the time is up (a pidfd where the
// kernel has them, else short sleeps); true once it is reaped.
bool TargetProcess::awaitExit(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
  while (exitStatus().empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    if (pidfd >= 0) {
      pollfd ended{pidfd, POLLIN, 0};
      (void)::poll(&ended, 1, static_cast<int>(std::min<long long>(left.count(), INT32_MAX)));
    } else {
      ::usleep(static_cast<useconds_t>(std::chrono::microseconds(kPoll).count()));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return m_reaped;
}

TargetProcess::~TargetProcess() {
  if (m_readyFd >= 0) ::close(m_readyFd);
  if (!m_reaped) {
    ::kill(m_pid, SIGTERM);
    if (!awaitExit(kStopGrace)) {
      ::kill(m_pid, SIGKILL);
      while (!awaitExit(kStopGrace)) {
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(m_root, ignored);
}

std::string TargetProcess::logTail() const {
  std::ifstream in(m_root + "/log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.empty()) return "";
  const std::size_t first = lines.size() > 5 ? lines.size() - 5 : 0;
  std::string text = "; it said:";
  for (std::size_t i = first; i < lines.size(); ++i) text += "\n    " + lines[i];
  return text;
}
