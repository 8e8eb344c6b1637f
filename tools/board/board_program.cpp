#include "board_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "board_gdb.h"
#include "board_runner.h"
#include "board_state_file.h"
#include "byte_dispatcher.h"
#include "offer_backoff.h"
#include "pipe.h"
#include "pipe_sink.h"
#include "input_record.h"
#include "pipe_client.h"
#include "ready_signal.h"
#include "run_reports.h"
#include "snapshot_file.h"
#include "state_file_access.h"
#include "stop_events.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kRunSliceTicks = chip::kSlowClockHz / 10;  // 100 ms of virtual time between looks at the wall clock and the stop signal

// The stop events (SIGINT, SIGTERM, SIGHUP, SIGQUIT): the stop flag, and
// the pipe told to take no more input, so its blocking calls return. The
// client stays connected until the state is saved.
class StopFlag {
 public:
  StopFlag() {
    WatchStopEvents([this] {
      m_stop = true;
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_pipe) m_pipe->stopReading();
    });
  }
  bool stopped() const { return m_stop; }
  void watch(LocalPipe *pipe) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pipe = pipe;
    if (m_pipe && m_stop) m_pipe->stopReading();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  LocalPipe *m_pipe = nullptr;
};

class Program {
 public:
  Program(const BoardOptions &options, const board::FirmwareImage &image)
      : m_options(options), m_board(image, options.config),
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
  bool offerPipe(const std::string &name, bool first);
  void serveClient(LocalPipe &pipe, ByteDispatcher &requests);
  void serveClientRealtime(LocalPipe &pipe, ByteDispatcher &requests);
  void clientLeft(const ByteDispatcher &requests);
  bool handleByte(ByteDispatcher &requests, uint8_t byte, AnswerSink &sink);
  void note(board::RecordedInput::Kind kind, uint64_t tick, uint32_t value);
  int replay();
  bool silentTooLong(LocalPipe &pipe, Clock::time_point since);
  int finish();

  const BoardOptions &m_options;
  board::Board m_board;
  board::BoardBenchSession m_session;
  StopFlag m_signal;
  std::unique_ptr<board::RunReports> m_reports;
  std::unique_ptr<LocalPipe> m_pipe;  // closed only after the state is saved
  OfferBackoff m_backoff;
  std::string m_lastFailure;
  std::FILE *m_serial = stdout;
  board::WallClockPace m_pace;
  std::vector<uint8_t> m_start;  // snapshot of the board as it started
  board::InputRecord m_record;   // --record
  bool m_pacing = true;          // --realtime keeps to the wall clock (not in a replay)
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

bool Program::handleByte(ByteDispatcher &requests, uint8_t byte, AnswerSink &sink) {
  const uint64_t tick = m_board.now();
  const bool going = requests.handle(byte, sink);
  // A key cut short by a stop signal cannot be replayed as it happened: it is left out.
  if (!m_signal.stopped()) note(board::RecordedInput::PipeByte, tick, byte);
  return going;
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

// Creates the input pipe; false when it cannot be had. At start that ends
// the program; later (the socket or its directory was removed) it is
// offered again and again, with a growing pause.
bool Program::offerPipe(const std::string &name, bool first) {
  std::string error;
  m_pipe = CreateLocalPipe(name, &error);
  if (!m_pipe) {
    if (first) {
      std::cerr << "tallix-board: input pipe " << m_options.testBench << ": " << error << "\n";
    } else {
      if (error != m_lastFailure) {
        std::cerr << "tallix-board: input pipe " << m_options.testBench << " cannot be offered, trying again: " << error
                  << "\n";
      }
      m_lastFailure = error;
      std::this_thread::sleep_for(m_backoff.next());
    }
    return false;
  }
  m_backoff.reset();
  m_lastFailure.clear();
  m_signal.watch(m_pipe.get());
  std::cerr << "tallix-board: input pipe " << m_options.testBench << (first ? " at " : " offered again at ")
            << LocalPipeAddress(name) << " (its clients served one after another)\n";
  if (first && m_options.readyFd >= 0 && !SignalReady(m_options.readyFd)) {
    std::cerr << "tallix-board: --ready-fd " << m_options.readyFd << ": the descriptor cannot be written\n";
  }
  return true;
}

// One pipe for the whole run: clients that come while one is served wait
// in its queue and are served in turn.
int Program::servePipes() {
  std::string error;
  if (!SetPipeDirectory(m_options.pipeDir, &error)) {
    std::cerr << "tallix-board: " << error << "\n";
    return kBoardExitError;
  }
  const std::string name = TestBenchInputName(m_options.testBench);
  if (!offerPipe(name, true)) return kBoardExitError;
  const auto look = std::chrono::milliseconds(m_options.realtime ? 10 : 50);
  while (!m_signal.stopped() && !m_board.faulted()) {
    if (!m_pipe) {
      offerPipe(name, false);
      continue;
    }
    if (!m_pipe->waitForClient(look)) {
      if (m_options.realtime) catchUpWithTheWallClock();
      if (m_pipe->clientGone()) {
        m_pipe->nextClient();
      } else if (!m_signal.stopped() && !m_pipe->reachable()) {
        std::cerr << "tallix-board: input pipe " << m_options.testBench << " at " << LocalPipeAddress(name)
                  << " can no longer be reached (its socket or directory was removed); offering it again\n";
        m_signal.watch(nullptr);
        m_pipe.reset();
      }
      continue;
    }
    // The parse state is the client's own: a request it cut off ends with it.
    ByteDispatcher requests(m_session);
    if (m_options.realtime) {
      serveClientRealtime(*m_pipe, requests);
    } else {
      serveClient(*m_pipe, requests);
    }
    clientLeft(requests);
  }
  return kBoardExitOk;
}

void Program::clientLeft(const ByteDispatcher &requests) {
  if (const int missing = requests.unfinishedWaitBytes(); missing > 0) {
    note(board::RecordedInput::ClientLeft, m_board.now(), 0);
    std::cerr << "tallix-board: a client left within a wait request (" << missing << " of its " << kWaitCountBytes
              << " count bytes missing); the request is dropped\n";
  }
  // At a stop the connection stays open until the state is saved.
  if (m_pipe->clientGone() && !m_signal.stopped()) m_pipe->nextClient();
}

// True, with the client let go, when it has sent nothing since then for the
// idle limit while other clients wait their turn.
bool Program::silentTooLong(LocalPipe &pipe, Clock::time_point since) {
  const auto idle = m_options.clientIdle;
  if (idle.count() <= 0 || Clock::now() - since < idle || !pipe.othersWaiting()) return false;
  std::cerr << "tallix-board: input pipe " << m_options.testBench << ": a client sent nothing for "
            << DescribeSeconds(idle) << " while others waited; it is let go\n";
  pipe.letClientGo();
  return true;
}

// Virtual time stands still while the board waits for the client's next byte.
void Program::serveClient(LocalPipe &pipe, ByteDispatcher &requests) {
  PipeSink sink(pipe);
  uint8_t byte = 0;
  for (;;) {
    const auto since = Clock::now();
    while (!pipe.waitForBytes(std::chrono::milliseconds(100)) && !silentTooLong(pipe, since)) {
    }
    const long got = pipe.read(&byte, 1);
    if (got < 0 || m_signal.stopped()) return;
    if (got == 0) continue;
    const bool going = handleByte(requests, byte, sink);
    flushSerial();
    if (!going) return;
  }
}

// The board runs on at wall-clock pace between bytes. Once connected, the
// socket takes a read on one thread while answers go out on this one.
void Program::serveClientRealtime(LocalPipe &pipe, ByteDispatcher &requests) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<uint8_t> bytes;
  bool ended = false;
  std::thread reader([&] {
    uint8_t byte = 0;
    while (pipe.read(&byte, 1) >= 0) {
      std::lock_guard<std::mutex> lock(mutex);
      bytes.push_back(byte);
      arrived.notify_one();
    }
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    arrived.notify_one();
  });
  PipeSink sink(pipe);
  auto lastByte = Clock::now();
  bool letGo = false;
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex);
    arrived.wait_for(lock, std::chrono::milliseconds(10), [&] { return !bytes.empty() || ended; });
    if (bytes.empty() && ended) break;
    if (bytes.empty()) {
      lock.unlock();
      if (!letGo) letGo = silentTooLong(pipe, lastByte);  // the reader then sees the end
      catchUpWithTheWallClock();
      if (m_signal.stopped() || m_board.faulted()) break;
      continue;
    }
    const uint8_t byte = bytes.front();
    bytes.pop_front();
    lock.unlock();
    lastByte = Clock::now();
    if (!handleByte(requests, byte, sink) || m_signal.stopped()) break;
  }
  // The reader ends once the pipe takes no more input; a fault or a stop
  // ends the serving for good.
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!ended) pipe.stopReading();
  }
  reader.join();
}

// The state is saved before the pipe is closed: a client that sees its
// connection end finds every key it was answered in the file.
int Program::finish() {
  flushSerial();
  if (m_serial != stdout) std::fclose(m_serial);
  bool saved = true;
  std::string saveError;
  if (m_options.keepState && !board::SaveBoardState(m_options.stateFile, m_board.chip(), &saveError)) {
    std::cerr << "tallix-board: could not write " << m_options.stateFile << ": " << saveError << "\n";
    saved = false;
  }
  bool snapshotFailed = false;
  if (!m_options.recordFile.empty()) {
    std::string error;
    if (!board::WriteInputRecord(m_options.recordFile, m_record, &error)) {
      std::cerr << "tallix-board: " << error << "\n";
      snapshotFailed = true;
    } else {
      std::cerr << "tallix-board: " << m_record.inputs.size() << " inputs recorded in " << m_options.recordFile << "\n";
    }
  }
  if (!m_options.saveSnapshotFile.empty()) {
    std::string error;
    if (!board::WriteSnapshotFile(m_options.saveSnapshotFile, m_board.imageHash(), board::TakeSnapshot(m_board, m_session),
                                  &error)) {
      std::cerr << "tallix-board: " << error << "\n";
      snapshotFailed = true;
    }
  }
  const board::PowerStats stats = m_board.powerStats();
  board::printPowerReport(stats, std::cerr);
  const bool reportsWritten = !m_reports || m_reports->write(std::cerr);
  if (!m_options.powerReportFile.empty()) {
    std::ofstream json(m_options.powerReportFile);
    board::writePowerJson(stats, json);
    json.close();
    if (!json) {
      std::cerr << "tallix-board: could not write " << m_options.powerReportFile << "\n";
      saved = false;
    }
  }
  m_signal.watch(nullptr);
  m_pipe.reset();
  if (m_board.faulted()) {
    std::cerr << "tallix-board: the image stopped on a fault\n" << m_board.faultReport();
    return kBoardExitFault;
  }
  // A save that failed is a failure, also after a stop.
  return saved && !snapshotFailed && reportsWritten ? kBoardExitOk : kBoardExitError;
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
  Program program(options, image);
  if (!program.startReports("tallix-board " + options.image)) return kBoardExitError;
  return program.start();
}
