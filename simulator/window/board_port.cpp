/*
 * Connects the window to a BoardHost without letting the board thread paint. Keys and requests go
 * into the host's queue, and the display comes back through a timer that compares the host's
 * change counter with the one last painted. The same timer announces a fault. start puts its steps
 * in an order that runs the board last, and stop ends the run once and keeps the result for later
 * calls.
 */
#include "board_port.h"

#include <QTimer>
#include <cstdio>

#include "ready_signal.h"
#include "report_writer.h"
#include "test_bench_protocol.h"

namespace {
// How often the window looks for a changed display: about a frame.
constexpr int kPollMs = 15;

void say(const std::string &text) { std::fprintf(stderr, "Tallix_c: %s\n", text.c_str()); }
}  // namespace

// The host is built on *m_image and the pipes on the host's bench backend, so the three members
// must stay declared in this order.
BoardPort::BoardPort(std::unique_ptr<board::FirmwareImage> image, BoardPortOptions options)
    : m_image(std::move(image)),
      m_options(std::move(options)),
      m_host(std::make_unique<BoardHost>(*m_image)),
      m_pipes(std::make_unique<BoardBenchPipes>(
          m_host->benchBackend(), [this](BenchChunk chunk) { m_host->deliverBenchBytes(std::move(chunk)); },
          m_options.clientsInTurn, m_options.clientIdle)) {}

// The pipes' thread hands bytes to the host: it goes first.
BoardPort::~BoardPort() {
  // Stopping the host wakes a deliverBenchBytes call that waits for room, so the pipes' thread is
  // not held there when the pipes are destroyed.
  m_host->stop();
  m_pipes.reset();
  m_host.reset();
}

void BoardPort::attach(std::function<void(std::function<void()>)>, std::function<bool()>, std::function<void()> repaint) {
  m_repaint = std::move(repaint);
  m_timer = new QTimer(this);
  connect(m_timer, &QTimer::timeout, this, &BoardPort::poll);
  m_timer->start(kPollMs);
}

void BoardPort::start(std::function<void(std::function<void()>)> post, std::function<bool()> onOwnThread,
                      std::function<void()> repaint, std::function<void()> stateLoaded) {
  attach(std::move(post), std::move(onOwnThread), std::move(repaint));
  if (loadState() && stateLoaded) stateLoaded();
  requestRefresh();
  startTestBench();
  // Last, because the loaded state and the report sink are set without a lock and must be in place
  // before the board thread runs.
  startKeyWorker();
}

// As every host of the board ends a run (board::EndRun): input stops first,
// the state is saved, and only then is the input pipe closed, so a client
// that sees its connection end finds its keys saved.
bool BoardPort::stop() {
  if (!m_stopped) {
    m_stopped = true;
    board::RunEnd end;
    end.stopInput = [this] {
      // Refusing first releases a delivery waiting for room in the host's queue. Once stopBoard
      // has joined the board thread, EndRun can use the board from this thread.
      m_host->refuseBenchBytes();
      m_pipes->stopReading();
      stopBoard();
    };
    if (m_keepStateFile) end.stateFile = m_options.stateFile;
    end.closeInput = [this] { closeTestBenchInput(); };
    end.say = say;
    // A damaged state file left in place does not count as saved, whatever EndRun returns.
    m_saved = board::EndRun(m_host->board(), end) && m_keepStateFile;
  }
  detach();
  return m_saved;
}

void BoardPort::detach() {
  if (m_timer) m_timer->stop();
  m_repaint = nullptr;
}

bool BoardPort::loadState() {
  std::string error;
  switch (m_host->loadState(m_options.stateFile, &error)) {
    case board::StateLoad::Loaded:
      say("backup RAM and clock from " + m_options.stateFile);
      return true;
    case board::StateLoad::Damaged:
      say(error + "; the board starts with empty backup RAM and the file is left as it is");
      m_keepStateFile = false;
      return false;
    case board::StateLoad::Missing: return false;
  }
  return false;
}

void BoardPort::requestRefresh() {
  // Noted before the repaint: a display change arriving meanwhile moves the counter on, and the
  // next poll paints again.
  m_shownChanges = m_host->lcdChanges();
  if (m_repaint) m_repaint();
}

void BoardPort::startTestBench() {
  if (!m_options.outputPipe || m_output) return;
  std::string error;
  std::unique_ptr<LocalPipe> pipe = CreateLocalPipe(kTestBenchOutputName, &error);
  if (!pipe) {
    say("running without the output pipe: " + error);
    return;
  }
  m_output = new ReportWriter(std::move(pipe), kTestBenchOutputName, false, say);
  ReportWriter *output = m_output;
  m_host->setKeyReportSink([output](std::string report) { output->send(std::move(report)); });
}

void BoardPort::startKeyWorker() {
  m_host->switchOn();
  if (m_options.paced) m_host->startPaced();
}

void BoardPort::stopBoard() {
  m_host->stop();
  // A recording under way when the window closes is kept, as Stop Recording keeps it.
  if (m_host->recording()) {
    // Copied because finishRecording clears the host's path. With the thread joined, the recording
    // is finished directly on this thread.
    const std::string path = m_host->recordPath();
    std::string error;
    if (m_host->finishRecording(&error)) {
      say("the board's inputs recorded in " + path);
    } else {
      say("could not write the record: " + error);
    }
  }
}

void BoardPort::closeTestBenchInput() { m_pipes->close(); }

void BoardPort::selectTestBenchInput(int n) {
  std::string error;
  if (!m_pipes->select(n, &error)) {
    say("input pipe " + std::to_string(n) + ": " + error + "; offering it again");
    return;
  }
  if (m_options.readyFd >= 0 && !SignalReady(m_options.readyFd)) {
    say("--ready-fd " + std::to_string(m_options.readyFd) + ": the descriptor cannot be written");
  }
  // Cleared even when the write failed, so readiness is signalled at most once. A failed select
  // returns earlier and leaves the descriptor for the next choice.
  m_options.readyFd = -1;
}

void BoardPort::poll() {
  const uint64_t changes = m_host->lcdChanges();
  if (changes != m_shownChanges) {
    m_shownChanges = changes;
    if (m_repaint) m_repaint();
  }
  // The host stays faulted, so without this flag each poll would emit the signal again.
  if (m_host->faulted() && !m_faultShown) {
    m_faultShown = true;
    emit boardFaulted(QString::fromStdString(m_host->faultReport()));
  }
}

std::unique_ptr<BoardPort> MakeBoardPort(const std::string &imagePath, std::string *error, BoardPortOptions options) {
  auto image = std::make_unique<board::FirmwareImage>();
  if (!board::FirmwareImage::load(imagePath, image.get(), error)) return nullptr;
  return std::make_unique<BoardPort>(std::move(image), std::move(options));
}
