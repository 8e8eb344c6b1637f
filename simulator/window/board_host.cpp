#include "board_host.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "board_runner.h"
#include "key_matrix.h"
#include "snapshot_file.h"
#include "test_bench_protocol.h"

namespace {

using Kind = BoardInput::Kind;

// The board thread looks at the wall clock and its queues between slices.
constexpr uint64_t kSliceTicks = chip::kSlowClockHz / 100;  // 10 ms
// Further behind the wall clock than this (the host was too slow, or the
// process stood still) the board lets the time go rather than race after it.
constexpr uint64_t kMaxLagTicks = chip::kSlowClockHz / 4;
// A key report waits at most this long for the board to settle.
constexpr uint64_t kReportLimitTicks = 2 * chip::kSlowClockHz;

}  // namespace

BoardHost::BoardHost(const board::FirmwareImage &image, board::BoardConfig config)
    : m_board(image, config),
      m_inputs(board::ticksFromMs(kMinKeyEdgeGapMs)),
      m_session(m_board, board::KeyTiming{}, [this](uint64_t ticks) { runPaced(ticks); }, std::cerr) {}

BoardHost::~BoardHost() { stop(); }

board::StateLoad BoardHost::loadState(const std::string &path, std::string *error) {
  board::BoardState kept;
  const board::StateLoad result = board::ReadBoardState(path, &kept, error);
  if (result == board::StateLoad::Loaded) m_kept = kept;
  return result;
}

void BoardHost::switchOn() {
  board::SwitchOn(m_board, m_kept ? &*m_kept : nullptr);
  m_kept.reset();
  afterSlice();
}

void BoardHost::startPaced() {
  if (m_thread.joinable()) return;
  m_stop = false;
  m_paced = true;
  anchorClock();
  m_running = true;
  m_thread = std::thread([this] { run(); });
}

void BoardHost::stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  m_benchRoom.notify_all();
  if (m_thread.joinable()) m_thread.join();
  m_running = false;
}

void BoardHost::advance(uint64_t ticks) { runTo(m_board.now() + ticks); }

void BoardHost::startRecording(const std::string &path) {
  if (recording()) return;
  m_recordPath = path;
  if (!m_thread.joinable()) {
    handleRecordRequest(RecordRequest::Start);
    return;
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  m_recordRequest = RecordRequest::Start;
  m_wake.notify_all();
  m_recordTaken.wait(lock, [this] { return m_recordRequest == RecordRequest::None || m_stop.load(); });
}

bool BoardHost::finishRecording(std::string *error) {
  if (!recording()) return true;
  if (m_thread.joinable()) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_recordRequest = RecordRequest::Finish;
    m_wake.notify_all();
    m_recordTaken.wait(lock, [this] { return m_recordRequest == RecordRequest::None || m_stop.load(); });
  }
  // A thread that stopped first left the request: the board is the owner's now.
  if (!m_thread.joinable() || m_stop) handleRecordRequest(RecordRequest::Finish);
  const std::string path = m_recordPath;
  m_recordPath.clear();
  if (m_recordOverflow) {
    *error = "a run of the board was too long for the record";
    return false;
  }
  return board::WriteInputRecord(path, m_record, error);
}

// ---- any thread ---------------------------------------------------------------

void BoardHost::setKey(int code, bool down) {
  if (!board::isBoardKey(code)) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_inputs.push({down ? Kind::KeyDown : Kind::KeyUp, code});
}

void BoardHost::requestKeyReport(int code) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_inputs.push({Kind::KeyReport, code});
}

void BoardHost::requestPowerUp() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_inputs.push({Kind::PowerUp, 0});
}

void BoardHost::deliverBenchBytes(BenchChunk chunk) {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto dropped = [&] { return m_benchRefused || m_stop.load() || m_faulted.load() || !chunk.client->current(); };
    m_benchRoom.wait(lock, [&] { return !m_running.load() || m_benchBytes < kBenchQueueLimit || dropped(); });
    if (dropped()) return;
    m_benchBytes += chunk.bytes.size();
    m_bench.push_back(std::move(chunk));
  }
  m_wake.notify_all();
}

void BoardHost::refuseBenchBytes() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_benchRefused = true;
  }
  m_benchRoom.notify_all();
}

LcdImage BoardHost::lcd() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lcd;
}

std::string BoardHost::faultReport() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_faultReport;
}

// ---- board thread -------------------------------------------------------------

void BoardHost::run() {
  while (!stopping()) {
    serviceRecordRequest();
    if (m_board.faulted()) {
      // A stopped image runs no more; the window keeps showing its last display.
      noteFault();
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stop.load() || m_recordRequest != RecordRequest::None; });
      continue;  // a recording's start or end is still served
    }
    if (handleBenchBytes()) continue;
    paceStep(UINT64_MAX, [this] { return !m_bench.empty() || m_recordRequest != RecordRequest::None; });
  }
}

// Runs up to target in slices, applying each input when it comes due.
void BoardHost::runTo(uint64_t target) {
  while (!m_board.faulted() && m_board.now() < target) {
    // Also within a test system's long wait: the record holds the board's
    // calls, not the session's, so it may start or end between any two.
    serviceRecordRequest();
    const uint64_t now = m_board.now();
    std::vector<BoardInput> due;
    std::optional<uint64_t> next;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      due = m_inputs.takeDue(now);
      next = m_inputs.nextDue();
    }
    for (const BoardInput &input : due) apply(input);
    uint64_t end = std::min(target, now + kSliceTicks);
    if (next && *next > now) end = std::min(end, *next);
    m_board.runFor(end - now);
    afterSlice();
  }
  if (m_board.faulted()) noteFault();
}

void BoardHost::apply(const BoardInput &input) {
  switch (input.kind) {
    case Kind::KeyDown: m_board.setKey(input.code, true); break;
    case Kind::KeyUp: m_board.setKey(input.code, false); break;
    case Kind::KeyReport: m_reports.push_back({input.code, m_board.now() + kReportLimitTicks}); break;
    case Kind::PowerUp: m_board.powerUp(); break;
  }
}

void BoardHost::afterSlice() {
  m_virtualTime = m_board.now();
  publishLcd();
  sendReports();
}

void BoardHost::publishLcd() {
  LcdImage rows{};
  board::BoardLcdRows(m_board.chip(), rows.data());
  std::lock_guard<std::mutex> lock(m_mutex);
  if (rows == m_lcd) return;
  m_lcd = rows;
  ++m_lcdChanges;
}

// A report shows the display once the board has settled after the key: it
// sleeps, idles or is off again (or the limit has passed).
void BoardHost::sendReports() {
  while (!m_reports.empty()) {
    const bool quiet = m_board.mode() != board::BoardMode::Running;
    if (!quiet && m_board.now() < m_reports.front().deadline) return;
    LcdImage rows{};
    board::BoardLcdRows(m_board.chip(), rows.data());
    char dump[kLcdDumpSize];
    FormatLcdDump(rows.data(), dump);
    // The board has no text lines to report.
    if (m_reportSink) m_reportSink(EncodeKeyReport(m_reports.front().code, dump, "", ""));
    m_reports.pop_front();
  }
}

bool BoardHost::handleBenchBytes() {
  BenchChunk chunk;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bench.empty()) return false;
    chunk = std::move(m_bench.front());
    m_bench.pop_front();
    m_benchBytes -= chunk.bytes.size();
  }
  m_benchRoom.notify_all();
  // Each client's requests are its own: a wait request one cut off goes
  // with it (noted once its last bytes are handled), never into the next.
  for (const uint8_t byte : chunk.bytes) {
    // Bytes of a pipe given up since belong to a client that is no longer served.
    if (stopping() || !chunk.client->current()) break;
    if (!chunk.client->handle(byte)) break;
  }
  afterSlice();
  return true;
}

// What the bench session runs for a key's down and up times and a wait.
void BoardHost::runPaced(uint64_t ticks) {
  const uint64_t target = m_board.now() + ticks;
  if (!m_paced) {
    runTo(target);
    return;
  }
  while (!stopping() && !m_board.faulted() && m_board.now() < target) paceStep(target, [] { return false; });
}

// One step towards limit at the wall clock's pace: runs what is due, or
// sleeps until more is (or until wake says there is other work).
void BoardHost::paceStep(uint64_t limit, const std::function<bool()> &wake) {
  const uint64_t now = m_board.now();
  uint64_t due = dueNow();
  // Behind by much (a slow host), or ahead (a query let the board settle
  // unpaced): the wall clock starts again from here.
  if (due > now + kMaxLagTicks || now > due + kSliceTicks) {
    anchorClock();
    due = now;
  }
  if (due > now) {
    runTo(std::min({due, limit, now + kSliceTicks}));
    return;
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  m_wake.wait_until(lock, wallAt(std::min(limit, now + kSliceTicks)), [&] { return m_stop.load() || wake(); });
}

uint64_t BoardHost::dueNow() const { return m_pace.due(); }

BoardHost::Clock::time_point BoardHost::wallAt(uint64_t ticks) const { return m_pace.wallAt(ticks); }

void BoardHost::anchorClock() { m_pace.anchor(m_board.now()); }

// Between inputs on the board thread: a recording starts or ends here.
void BoardHost::serviceRecordRequest() {
  RecordRequest request;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    request = m_recordRequest;
  }
  if (request == RecordRequest::None) return;
  handleRecordRequest(request);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recordRequest = RecordRequest::None;
  }
  m_recordTaken.notify_all();
}

void BoardHost::handleRecordRequest(RecordRequest request) {
  if (request == RecordRequest::Start) {
    m_record = board::InputRecord{};
    m_record.imageHash = m_board.imageHash();
    m_record.start = board::TakeSnapshot(m_board, m_session);
    m_recordOverflow = false;
    m_board.setCallObserver(
        [this](board::Board::Call call, uint64_t tick, uint64_t value) { noteCall(call, tick, value); });
  } else if (request == RecordRequest::Finish) {
    m_board.setCallObserver({});
  }
}

void BoardHost::noteCall(board::Board::Call call, uint64_t tick, uint64_t value) {
  using Call = board::Board::Call;
  using Input = board::RecordedInput;
  const Input::Kind kind = call == Call::PowerUp  ? Input::PowerUp
                           : call == Call::RunFor ? Input::BoardRun
                           : call == Call::RunUntilQuiet ? Input::Settle
                                                         : Input::KeyContact;
  if (value > UINT32_MAX) m_recordOverflow = true;
  const std::vector<uint8_t> state = board::TakeSnapshot(m_board, m_session);
  m_record.inputs.push_back(Input{kind, tick, static_cast<uint32_t>(value), board::Crc32(state.data(), state.size())});
}

void BoardHost::noteFault() {
  if (m_faulted.exchange(true)) return;
  const std::string report = m_board.faultReport();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faultReport = report;
  }
  m_benchRoom.notify_all();  // bytes waiting for room are dropped now
  m_reports.clear();
  std::cerr << "Tallix_c: the image stopped on a fault\n" << report;
}
