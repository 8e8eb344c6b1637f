// The test bench: the input pipe chosen by the user, served by a thread of
// its own, and the output pipe that carries key reports.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "input_pipe_server.h"
#include "key_progress.h"
#include "engine_log.h"
#include "lcd_dump.h"
#include "pipe.h"
#include "report_writer.h"
#include "application_lock.h"
#include "refresh_target.h"
#include "test_bench.h"
#include "test_bench_session.h"

char TopLine[100];
char BottomLine[100];

namespace {

// How long the server waits for a client or its bytes before it looks
// again: at the idle limit, at a lost pipe.
constexpr auto kLook = std::chrono::milliseconds(250);
constexpr auto kEmptyReadPause = std::chrono::milliseconds(100);

struct Bench {
  std::unique_ptr<ReportWriter> output;       // set once, before the server starts
  std::atomic<InputPipeServer *> input{nullptr};  // set once; outlives every thread
  std::atomic<std::chrono::milliseconds> clientIdle{kDefaultClientIdle};
};

Bench &bench() {
  static auto *b = new Bench;  // outlives the test-bench thread
  return *b;
}

// The simulator's handling of a client's bytes, on the server's thread.
void handleBytes(const std::shared_ptr<ServedClient> &client, const std::uint8_t *bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    // Bytes of a pipe that has been replaced belong to a client that is gone.
    if (!client->current()) break;
    client->handle(bytes[i]);
  }
}

// Made once, by StartTestBench; it outlives every thread.
InputPipeServer *makeInputServer(ClientTurns turns) {
  auto *session = new TestBenchSession;
  InputPipeServer::Settings settings;
  settings.turns = turns;
  settings.log = [](const std::string &line) { EngineLog(line); };
  settings.bytes = handleBytes;
  settings.emptyRead = [] {
    UpdateScreenLocked();
    RequestRefresh();
    std::this_thread::sleep_for(kEmptyReadPause);
  };
  settings.look = kLook;
  settings.clientIdle = bench().clientIdle.load();
  auto *server = new InputPipeServer(*session, std::move(settings));
  // A wait ends early when the pipe is closed, replaced or stopped.
  session->setWaiter([server](std::chrono::milliseconds pause) { server->pause(pause); });
  return server;
}

void queueReport(std::string report) {
  if (bench().output) bench().output->send(std::move(report));
}

std::string lcdReport() {
  char dump[kLcdDumpSize];
  CaptureLcdDump(dump);
  return EncodeLcdAnswer(dump) + EncodeTextAnswer(TopLine, BottomLine);
}

}  // namespace

bool StartTestBench(ClientTurns turns) {
  static std::once_flag started;
  static bool haveOutput = false;
  std::call_once(started, [turns] {
    std::string reason;
    auto pipe = CreateLocalPipe(kTestBenchOutputName, &reason);
    if (pipe) {
      bench().output = std::make_unique<ReportWriter>(std::move(pipe), kTestBenchOutputName,
                                                      turns == ClientTurns::OneAfterAnother,
                                                      [](const std::string &line) { EngineLog(line); });
      haveOutput = true;
    } else {
      EngineLog("running without the output pipe: " + reason);
    }
    // The throttle starts now, not whenever the server's thread first runs.
    bench().input.store(makeInputServer(turns));
  });
  return haveOutput;
}

bool SelectTestBenchInput(int n, std::string *why) {
  InputPipeServer *server = bench().input.load();
  std::string reason = "the test bench is not started";
  const bool opened = server != nullptr && server->select(n, &reason);
  if (!opened) {
    // One that cannot be had now is offered by the server until it can.
    EngineLog(TestBenchInputName(n).empty() || server == nullptr ? reason : "input pipe " + std::to_string(n) + ": " + reason);
    if (why != nullptr) *why = reason;
  }
  return opened;
}

void CloseTestBenchInput() {
  if (InputPipeServer *server = bench().input.load()) server->close();
}

bool StopTestBenchInput(std::chrono::milliseconds limit) {
  InputPipeServer *server = bench().input.load();
  return server == nullptr || server->stopReading(limit);
}

void SetClientIdleLimit(std::chrono::milliseconds limit) {
  bench().clientIdle.store(limit);
  if (InputPipeServer *server = bench().input.load()) server->setClientIdle(limit);
}

bool TestBenchInputFinished() {
  InputPipeServer *server = bench().input.load();
  return server != nullptr && server->finished();
}

// The click's key may still wait in the ring: the report goes out once the
// worker has handed it to the game, so it shows the LCD after that key.
void SendKeyReport(int code) {
  AfterQueuedKeys([code] {
    UpdateScreenLocked();
    char dump[kLcdDumpSize];
    CaptureLcdDump(dump);
    queueReport(EncodeKeyReport(code, dump, TopLine, BottomLine));
  });
}

void SendLcdReport() { queueReport(lcdReport()); }

std::uint64_t DroppedKeyReports() { return bench().output ? bench().output->dropped() : 0; }
