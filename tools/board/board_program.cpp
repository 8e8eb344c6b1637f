#include "board_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "board_gdb.h"
#include "board_runner.h"
#include "board_state_file.h"
#include "byte_dispatcher.h"
#include "input_pipe_server.h"
#include "pipe.h"
#include "input_record.h"
#include "pipe_client.h"
#include "ready_signal.h"
#include "run_reports.h"
#include "snapshot_file.h"
#include "state_file_access.h"
#include "stop_events.h"

namespace {

constexpr uint64_t kRunSliceTicks = chip::kSlowClockHz / 10;  // 100 ms of virtual time between looks at the wall clock and the stop signal
// How long a stop waits for the key under way to finish.
constexpr auto kStopLimit = std::chrono::seconds(10);

// The stop events (SIGINT, SIGTERM, SIGHUP, SIGQUIT): the stop flag, which
// ends a run of the board at its next slice, and a wake-up for whoever
// waits for the stop.
class StopFlag {
 public:
  StopFlag() : m_state(std::make_shared<State>()) {
    // The watcher keeps the state it tells: a stop event that comes as the
    // program ends finds it still there, not a flag that has gone with it.
    WatchStopEvents([state = m_state] {
      // Told under the lock: once the waiter has seen the stop it may end
      // the program, and this thread must no longer touch what it waits on.
      std::lock_guard<std::mutex> lock(state->mutex);
      state->stop = true;
      state->changed.notify_all();
    });
  }
  bool stopped() const { return m_state->stop; }
  // Until a stop event or until done says so (it is asked again at every look).
  void waitFor(const std::function<bool()> &done) {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    while (!m_state->stop && !done()) m_state->changed.wait_for(lock, std::chrono::milliseconds(50));
  }
  void wake() { m_state->changed.notify_all(); }

 private:
  struct State {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
  };
  std::shared_ptr<State> m_state;
};

class Program {
 public:
  // readyFdOpen: whether --ready-fd's descriptor was open at start.
  Program(const BoardOptions &options, const board::FirmwareImage &image, bool readyFdOpen)
      : m_options(options), m_readyFdOpen(readyFdOpen), m_board(image, options.config),
        m_session(m_board, options.timing, [this](uint64_t ticks) { run(ticks); }, std::cerr) {}

  int start();
  // --coverage, --profile: false, with a message, when the image cannot give them.
  bool startReports(const std::string &command);

 private:
  void run(uint64_t ticks);
  void catchUpWithTheWallClock();
  void pace();
  void flushSerial();
  int servePipes();
  void handleBytes(ServedClient &client, const uint8_t *bytes, std::size_t size);
  void note(board::RecordedInput::Kind kind, uint64_t tick, uint32_t value);
  int replay();
  int finish();

  const BoardOptions &m_options;
  const bool m_readyFdOpen;
  board::Board m_board;
  board::BoardBenchSession m_session;
  StopFlag m_signal;
  std::unique_ptr<board::RunReports> m_reports;
  std::FILE *m_serial = stdout;
  board::WallClockPace m_pace;
  std::vector<uint8_t> m_start;  // snapshot of the board as it started
  board::InputRecord m_record;   // --record
  bool m_pacing = true;          // --realtime keeps to the wall clock (not in a replay)
  // The board stopped on a fault while the server's thread ran it.
  std::atomic<bool> m_faulted{false};
  // Last, so it goes first: its thread runs the board while it serves.
  // Closed only after the state is saved.
  std::unique_ptr<InputPipeServer> m_server;
};

// Answers nobody reads: a replay's.
class DroppingSink : public AnswerSink {
 public:
  bool write(const void *, std::size_t) override { return true; }
};

bool Program::startReports(const std::string &command) {
  if (m_options.coverageFile.empty() && m_options.profileFile.empty()) return true;
  std::string error;
  m_reports = board::RunReports::start(m_options.image, m_options.coverageFile, m_options.profileFile, command,
                                        m_board.core(), &error);
  if (!m_reports) std::cerr << "tallix-board: " << error << "\n";
  return m_reports != nullptr;
}

int Program::start() {
  if (!m_options.replayFile.empty() || !m_options.recordFile.empty()) {
    const char *clash = m_options.gdbPort >= 0 ? "--gdb (the debugger's writes are not recorded)"
                        : !m_options.replayFile.empty() && !m_options.recordFile.empty() ? "each other"
                        : !m_options.replayFile.empty() && !m_options.snapshotFile.empty() ? "--snapshot (a record has its start)"
                        : !m_options.replayFile.empty() && m_options.runMs >= 0 ? "--run"
                                                                                : nullptr;
    if (clash != nullptr) {
      std::cerr << "tallix-board: --record and --replay do not go with " << clash << "\n";
      return kBoardExitUsage;
    }
  }
  if (!m_options.serialFile.empty()) {
    m_serial = std::fopen(m_options.serialFile.c_str(), "wb");
    if (m_serial == nullptr) {
      std::cerr << "tallix-board: cannot write the serial output to " << m_options.serialFile << "\n";
      return kBoardExitError;
    }
  }
  // A board whose battery stayed in wakes from its sleep, or stays off until
  // ON if it had switched itself off; a new one powers up.
  bool resumed = false;
  board::BoardState kept;
  if (m_options.keepState && m_options.snapshotFile.empty() && m_options.replayFile.empty()) {
    // The new files of saves that a killed run left behind, as the
    // simulator clears its own: only those a save makes, of runs that are gone.
    if (const int removed = RemoveStaleReplacements(m_options.stateFile); removed > 0) {
      std::cerr << "tallix-board: removed " << removed << " unfinished save(s) of runs that are gone, beside "
                << m_options.stateFile << "\n";
    }
    std::string error;
    switch (board::ReadBoardState(m_options.stateFile, &kept, &error)) {
      case board::StateLoad::Damaged:
        std::cerr << "tallix-board: " << error << "; choose another with --state, or none with --no-state\n";
        return kBoardExitError;
      case board::StateLoad::Loaded:
        std::cerr << "tallix-board: backup RAM and clock from " << m_options.stateFile << "\n";
        resumed = true;
        break;
      case board::StateLoad::Missing: break;
    }
  }
  if (!m_options.snapshotFile.empty()) {
    std::vector<uint8_t> payload;
    std::string error;
    if (!board::ReadSnapshotFile(m_options.snapshotFile, m_board.imageHash(), &payload, &error) ||
        !board::RestoreSnapshot(payload, m_board, m_session, &error)) {
      std::cerr << "tallix-board: " << (error.rfind(m_options.snapshotFile, 0) == 0 ? "" : m_options.snapshotFile + ": ")
                << error << "\n";
      return kBoardExitError;
    }
    std::cerr << "tallix-board: the board as in " << m_options.snapshotFile << "\n";
  } else {
    board::SwitchOn(m_board, resumed ? &kept : nullptr);
  }
  m_pace.anchor(m_board.now());
  // A runner that keeps this board for its next scenario sends a restart
  // request: the board goes back to exactly where it started.
  m_start = board::TakeSnapshot(m_board, m_session);
  m_session.setRestart([this] {
    std::string error;
    if (!board::RestoreSnapshot(m_start, m_board, m_session, &error)) {
      std::cerr << "tallix-board: cannot go back to the start: " << error << "\n";
    }
    m_pace.anchor(m_board.now());
  });
  m_record.imageHash = m_board.imageHash();
  m_record.start = m_start;
  if (!m_options.replayFile.empty()) {
    if (const int failed = replay(); failed != kBoardExitOk) return failed;
  } else if (m_options.gdbPort >= 0) {
    const int failed = ServeBoardGdb(
        m_board, m_options, [this] { return m_signal.stopped(); },
        [this] {
          flushSerial();
          pace();
        },
        [this] {
          // The time stood stopped under the debugger is not run off at once.
          m_pace.anchor(m_board.now());
        });
    if (failed != kBoardExitOk) return failed;
  } else if (m_options.runMs >= 0) {
    const uint64_t from = m_board.now(), ticks = board::ticksFromMs(static_cast<uint64_t>(m_options.runMs));
    run(ticks);
    note(board::RecordedInput::RunTo, from, static_cast<uint32_t>(m_board.now() - from));
  } else if (const int failed = servePipes(); failed != kBoardExitOk) {
    return failed;
  }
  return finish();
}

// Virtual time in slices, so that a stop signal is seen and, with
// --realtime, the wall clock is kept up with.
void Program::run(uint64_t ticks) {
  const uint64_t end = m_board.now() + ticks;
  while (!m_board.faulted() && !m_signal.stopped() && m_board.now() < end) {
    m_board.runFor(std::min(kRunSliceTicks, end - m_board.now()));
    if (m_options.realtime && m_pacing) std::this_thread::sleep_until(m_pace.wallAt(m_board.now()));
    flushSerial();
  }
}

// --realtime between bytes: virtual time runs on to where the wall clock is.
void Program::catchUpWithTheWallClock() {
  const uint64_t due = m_pace.due();
  if (due <= m_board.now()) return;
  const uint64_t from = m_board.now();
  run(due - from);
  // As far as it got (a stop signal ends it early): a replay runs as far.
  note(board::RecordedInput::RunTo, from, static_cast<uint32_t>(m_board.now() - from));
}

// On the server's thread. Virtual time stands still between bytes unless
// --realtime runs it on (the server's idle hook).
void Program::handleBytes(ServedClient &client, const uint8_t *bytes, std::size_t size) {
  for (std::size_t i = 0; i < size && !m_signal.stopped(); ++i) {
    const uint64_t tick = m_board.now();
    const bool going = client.handle(bytes[i]);
    // A key cut short by a stop signal cannot be replayed as it happened: it is left out.
    if (!m_signal.stopped()) note(board::RecordedInput::PipeByte, tick, bytes[i]);
    flushSerial();
    if (!going) {
      // The board stopped on a fault: the serving ends for good.
      m_faulted = true;
      m_signal.wake();
      return;
    }
  }
}

void Program::note(board::RecordedInput::Kind kind, uint64_t tick, uint32_t value) {
  if (m_options.recordFile.empty()) return;
  const std::vector<uint8_t> state = board::TakeSnapshot(m_board, m_session);
  m_record.inputs.push_back(board::RecordedInput{kind, tick, value, board::Crc32(state.data(), state.size())});
}

// From the record's start, each input at its time, each state checked.
int Program::replay() {
  board::InputRecord record;
  std::string error;
  if (!board::ReadInputRecord(m_options.replayFile, m_board.imageHash(), &record, &error) ||
      !board::RestoreSnapshot(record.start, m_board, m_session, &error)) {
    std::cerr << "tallix-board: " << error << "\n";
    return kBoardExitError;
  }
  m_pacing = false;
  DroppingSink answers;
  ByteDispatcher requests(m_session);
  for (size_t i = 0; i < record.inputs.size(); ++i) {
    const board::RecordedInput &input = record.inputs[i];
    const std::string where = "input " + std::to_string(i + 1) + " of " + std::to_string(record.inputs.size()) + " (" +
                              board::DescribeInput(input) + ")";
    if (m_board.now() != input.tick) {
      char text[64];
      std::snprintf(text, sizeof text, "%.6f s", static_cast<double>(m_board.now()) / chip::kSlowClockHz);
      std::cerr << "tallix-board: the replay went another way before " << where << ": the board is at " << text << "\n";
      return kBoardExitError;
    }
    switch (input.kind) {
      case board::RecordedInput::PipeByte: requests.handle(static_cast<uint8_t>(input.value), answers); break;
      case board::RecordedInput::ClientLeft: requests.reset(); break;
      case board::RecordedInput::RunTo: run(input.value); break;
      case board::RecordedInput::Supply: m_board.chip().setSupplyMillivolts(static_cast<int>(input.value)); break;
      case board::RecordedInput::PowerUp: m_board.powerUp(); break;
      case board::RecordedInput::BoardRun: m_board.runFor(input.value); break;
      case board::RecordedInput::Settle: m_board.runUntilQuiet(input.value); break;
      case board::RecordedInput::KeyContact:
        m_board.setKey(static_cast<int>(input.value & 0xFFU), (input.value & 0x100U) != 0);
        break;
      default:
        std::cerr << "tallix-board: " << m_options.replayFile << ": damaged (" << where << ")\n";
        return kBoardExitError;
    }
    flushSerial();
    const std::vector<uint8_t> state = board::TakeSnapshot(m_board, m_session);
    if (board::Crc32(state.data(), state.size()) != input.stateCrc) {
      std::cerr << "tallix-board: the replay went another way at " << where
                << ": the board's state after it is not the recorded one\n";
      return kBoardExitError;
    }
  }
  std::cerr << "tallix-board: replayed " << record.inputs.size() << " inputs of " << m_options.replayFile
            << "; every state as recorded\n";
  return kBoardExitOk;
}

// --realtime under the debugger: a slice of virtual time waits for the wall clock.
void Program::pace() {
  if (!m_options.realtime) return;
  std::this_thread::sleep_until(m_pace.wallAt(m_board.now()));
}

void Program::flushSerial() {
  const std::string bytes = m_board.takeSerialOutput();
  if (bytes.empty()) return;
  std::fwrite(bytes.data(), 1, bytes.size(), m_serial);
  std::fflush(m_serial);
}

// One pipe for the whole run: clients that come while one is served wait
// in its queue and are served in turn, each byte handled on the server's
// thread. A pipe lost later (its socket or directory removed) is offered
// again and again, with a growing pause; one that cannot be had at start
// ends the program.
int Program::servePipes() {
  std::string error;
  if (!SetPipeDirectory(m_options.pipeDir, &error)) {
    std::cerr << "tallix-board: " << error << "\n";
    return kBoardExitError;
  }
  InputPipeServer::Settings settings;
  settings.turns = ClientTurns::OneAfterAnother;
  settings.log = [](const std::string &line) { std::cerr << "tallix-board: " << line << "\n"; };
  settings.bytes = [this](const std::shared_ptr<ServedClient> &client, const uint8_t *bytes, std::size_t size) {
    handleBytes(*client, bytes, size);
  };
  if (m_options.realtime) {
    // The board runs on at wall-clock pace between bytes.
    settings.idle = [this] {
      catchUpWithTheWallClock();
      if (m_board.faulted()) {
        m_faulted = true;
        m_signal.wake();
      }
    };
  }
  settings.cutOff = [this](int) {
    // Only while serving: after the stop the record is written.
    if (!m_signal.stopped() && !m_faulted) note(board::RecordedInput::ClientLeft, m_board.now(), 0);
  };
  settings.look = std::chrono::milliseconds(m_options.realtime ? 10 : 50);
  settings.readBlock = 4096;
  settings.offeredNote = " (its clients served one after another)";
  settings.clientIdle = m_options.clientIdle;
  m_server = std::make_unique<InputPipeServer>(m_session, std::move(settings));
  if (!m_server->select(m_options.testBench, &error)) {
    m_server.reset();
    std::cerr << "tallix-board: input pipe " << m_options.testBench << ": " << error << "\n";
    return kBoardExitError;
  }
  std::cerr << "tallix-board: input pipe " << m_options.testBench << " at "
            << LocalPipeAddress(TestBenchInputName(m_options.testBench)) << " (its clients served one after another)\n";
  if (m_options.readyFd >= 0 && (!m_readyFdOpen || !SignalReady(m_options.readyFd))) {
    std::cerr << "tallix-board: --ready-fd " << m_options.readyFd << ": the descriptor cannot be written\n";
  }
  // Until a stop or a fault; finish() then stops the input before the save.
  m_signal.waitFor([this] { return m_faulted.load(); });
  return kBoardExitOk;
}

// The run ends as every host of the board ends it (board::EndRun): the
// state is saved before the pipe is closed, so a client that sees its
// connection end finds every key it was answered in the file.
int Program::finish() {
  board::RunEnd end;
  end.stopInput = [this] {
    // No more input; the keys already taken finish first. The client stays
    // connected until the state is saved.
    if (m_server && !m_server->stopReading(kStopLimit)) {
      std::cerr << "tallix-board: the input pipe's server did not let go of the board in time\n";
    }
    flushSerial();
    if (m_serial != stdout) std::fclose(m_serial);
  };
  if (m_options.keepState) end.stateFile = m_options.stateFile;
  end.saveMore = [this] {
    bool written = true;
    if (!m_options.recordFile.empty()) {
      std::string error;
      if (!board::WriteInputRecord(m_options.recordFile, m_record, &error)) {
        std::cerr << "tallix-board: " << error << "\n";
        written = false;
      } else {
        std::cerr << "tallix-board: " << m_record.inputs.size() << " inputs recorded in " << m_options.recordFile << "\n";
      }
    }
    if (!m_options.saveSnapshotFile.empty()) {
      std::string error;
      if (!board::WriteSnapshotFile(m_options.saveSnapshotFile, m_board.imageHash(),
                                    board::TakeSnapshot(m_board, m_session), &error)) {
        std::cerr << "tallix-board: " << error << "\n";
        written = false;
      }
    }
    board::printPowerReport(m_board.powerStats(), std::cerr);
    return (!m_reports || m_reports->write(std::cerr)) && written;
  };
  end.powerReportFile = m_options.powerReportFile;
  end.closeInput = [this] {
    if (m_server) m_server->close();
  };
  end.say = [](const std::string &line) { std::cerr << "tallix-board: " << line << "\n"; };
  const bool saved = board::EndRun(m_board, end);
  if (m_board.faulted()) {
    std::cerr << "tallix-board: the image stopped on a fault\n" << m_board.faultReport();
    return kBoardExitFault;
  }
  // A save that failed is a failure, also after a stop.
  return saved ? kBoardExitOk : kBoardExitError;
}

// Whether a file can be written at path later: not a directory, in a
// folder that exists and that this user may write.
bool canCreate(const std::string &path, std::string *reason) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *reason = "a directory, not a file";
    return false;
  }
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *reason = "its folder " + folder + " does not exist";
    return false;
  }
  if (::access(folder.c_str(), W_OK) != 0) {
    *reason = "its folder " + folder + " cannot be written: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

int RunBoardProgram(const BoardOptions &options) {
  // Before any descriptor of ours exists (see ReadyFdOpen).
  const bool readyFdOpen = options.readyFd >= 0 && ReadyFdOpen(options.readyFd);
  board::FirmwareImage image;
  std::string error;
  // Said before the run, not found out after it.
  if (!options.powerReportFile.empty() && !canCreate(options.powerReportFile, &error)) {
    std::cerr << "tallix-board: --power-report " << options.powerReportFile << ": " << error << "\n";
    return kBoardExitError;
  }
  if (!board::FirmwareImage::load(options.image, &image, &error)) {
    std::cerr << "tallix-board: " << error << "\n";
    return kBoardExitError;
  }
  Program program(options, image, readyFdOpen);
  if (!program.startReports("tallix-board " + options.image)) return kBoardExitError;
  return program.start();
}
