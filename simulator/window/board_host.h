// The emulated board behind the window: the firmware image on board::Board,
// run on a thread of its own in virtual time paced to the wall clock. Every
// other thread talks to it through this class: key contacts, key reports,
// power-ups and test-bench bytes go in through a queue, the display comes
// out as a copy taken after every slice of virtual time. Qt-free: nothing
// here touches the window.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "bench_server.h"
#include "input_record.h"
#include "board.h"
#include "board_bench_pipes.h"
#include "board_runner.h"
#include "board_input_queue.h"
#include "board_state_file.h"
#include "lcd_layout.h"

class BoardHost {
 public:
  BoardHost(const board::FirmwareImage &image, board::BoardConfig config = {});
  ~BoardHost();
  BoardHost(const BoardHost &) = delete;
  BoardHost &operator=(const BoardHost &) = delete;

  // ---- owner's thread, while the board thread does not run ----
  // Backup RAM and clock from a state file, for switchOn.
  board::StateLoad loadState(const std::string &path, std::string *error);
  // The board starts: one whose battery stayed in (a state file was
  // loaded) wakes from its sleep with backup RAM and clock as they were; a
  // new one powers up.
  void switchOn();
  // Starts the board thread: virtual time follows the wall clock from now.
  void startPaced();
  // Stops the board thread and waits for it. The board keeps its state.
  void stop();
  // Without the thread: runs ticks of virtual time at once, applying the
  // inputs as they come due (what the thread does, unpaced).
  void advance(uint64_t ticks);
  board::Board &board() { return m_board; }
  // Recording (Tallix_c --board's Record item): from the next safe point
  // between the board thread's inputs, every call made on the board, with
  // the start snapshot, in the file tallix-board --record writes, so that
  // tallix-board --replay runs it again to the same state. startRecording
  // and finishRecording wait for the board thread to take the request.
  void startRecording(const std::string &path);
  bool recording() const { return !m_recordPath.empty(); }
  const std::string &recordPath() const { return m_recordPath; }
  // Ends the recording and writes the file; false, with the reason, when it
  // cannot be written or an input did not fit the record.
  bool finishRecording(std::string *error);
  // Where key reports go (on the board thread); none by default.
  void setKeyReportSink(std::function<void(std::string)> sink) { m_reportSink = std::move(sink); }

  // ---- any thread ----
  // A key's contact closed (down) or opened; codes that are no key of the
  // board are ignored.
  void setKey(int code, bool down);
  // A key report on the output pipe once the board has handled the inputs
  // before it and is quiet again.
  void requestKeyReport(int code);
  // Power-up reset, as Reset in the window's menus asks for.
  void requestPowerUp();
  // Bytes of a test-bench client for the board thread. While the board
  // thread runs and kBenchQueueLimit bytes wait for it, this waits for room
  // (so a client that sends far ahead waits on its pipe, as it would on a
  // simulator that is busy); bytes that come after refuseBenchBytes, a stop
  // or a fault, or from a client no longer served, are dropped unanswered.
  void deliverBenchBytes(BenchChunk chunk);
  // A stop: no more test-bench bytes are taken (those waiting are still handled).
  void refuseBenchBytes();
  static constexpr std::size_t kBenchQueueLimit = 64 * 1024;
  // What the test bench's requests go to; used on the board thread only.
  BenchBackend &benchBackend() { return m_session; }
  // The display as the board shows it: dark (all zero) while the LCD is off.
  LcdImage lcd() const;
  // Counts the changes of lcd(): the window redraws when it moves.
  uint64_t lcdChanges() const { return m_lcdChanges.load(); }
  bool faulted() const { return m_faulted.load(); }
  std::string faultReport() const;
  uint64_t virtualTime() const { return m_virtualTime.load(); }

 private:
  using Clock = std::chrono::steady_clock;
  void run();
  void runTo(uint64_t target);
  void apply(const BoardInput &input);
  void afterSlice();
  void publishLcd();
  void sendReports();
  bool handleBenchBytes();
  void runPaced(uint64_t ticks);
  void paceStep(uint64_t limit, const std::function<bool()> &wake);
  uint64_t dueNow() const;
  Clock::time_point wallAt(uint64_t ticks) const;
  void anchorClock();
  bool stopping() const { return m_stop.load(); }
  void noteFault();
  enum class RecordRequest { None, Start, Finish };
  void serviceRecordRequest();
  void handleRecordRequest(RecordRequest request);
  void noteCall(board::Board::Call call, uint64_t tick, uint64_t value);

  board::Board m_board;
  std::optional<board::BoardState> m_kept;
  std::function<void(std::string)> m_reportSink;

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  BoardInputQueue m_inputs;         // guarded by m_mutex
  std::deque<BenchChunk> m_bench;   // guarded by m_mutex
  std::size_t m_benchBytes = 0;     // guarded by m_mutex: the bytes in m_bench
  bool m_benchRefused = false;      // guarded by m_mutex: a stop takes no more
  std::condition_variable m_benchRoom;
  std::atomic<bool> m_running{false};  // the board thread runs (and takes m_bench)
  LcdImage m_lcd{};                 // guarded by m_mutex
  std::string m_faultReport;        // guarded by m_mutex
  std::atomic<uint64_t> m_lcdChanges{0};
  std::atomic<uint64_t> m_virtualTime{0};
  std::atomic<bool> m_faulted{false};
  std::atomic<bool> m_stop{false};
  RecordRequest m_recordRequest = RecordRequest::None;  // guarded by m_mutex
  std::condition_variable m_recordTaken;
  std::string m_recordPath;  // owner's thread: the file while recording
  board::InputRecord m_record;  // board thread while recording, else the owner's
  bool m_recordOverflow = false;  // a call whose value does not fit the record

  // Board thread (or advance) only.
  struct PendingReport {
    int code;
    uint64_t deadline;
  };
  std::deque<PendingReport> m_reports;
  board::BoardBenchSession m_session;
  board::WallClockPace m_pace;
  bool m_paced = false;
  std::thread m_thread;
};
