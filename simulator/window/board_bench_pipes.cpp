/*
 * Connects the shared input-pipe server to the board thread. Each block read becomes a BenchChunk
 * passed to deliver on the server's thread, and log lines go to standard error.
 */
#include "board_bench_pipes.h"

#include <cstdio>

#include "test_bench_protocol.h"

namespace {
constexpr auto kLook = std::chrono::milliseconds(50);
constexpr std::size_t kReadBlock = 4096;
// Handing bytes to the board thread takes no time; a stop waits no longer.
constexpr auto kStopLimit = std::chrono::seconds(5);

void say(const std::string &text) { std::fprintf(stderr, "Tallix_c: %s\n", text.c_str()); }

InputPipeServer::Settings settingsFor(std::function<void(BenchChunk)> deliver, bool clientsInTurn,
                                      std::chrono::milliseconds clientIdle) {
  InputPipeServer::Settings settings;
  settings.turns = clientsInTurn ? ClientTurns::OneAfterAnother : ClientTurns::OnePerPipe;
  settings.log = say;
  settings.bytes = [deliver = std::move(deliver)](const std::shared_ptr<ServedClient> &client, const uint8_t *bytes,
                                                  std::size_t size) {
    // The bytes are copied, so the chunk doesn't depend on the server's read buffer, and the
    // shared pointer keeps the client alive until the chunk is handled.
    deliver({client, std::vector<uint8_t>(bytes, bytes + size)});
  };
  settings.look = kLook;
  settings.readBlock = kReadBlock;
  settings.clientIdle = clientIdle;
  return settings;
}
}  // namespace

BoardBenchPipes::BoardBenchPipes(BenchBackend &backend, std::function<void(BenchChunk)> deliver, bool clientsInTurn,
                                 std::chrono::milliseconds clientIdle)
    : m_server(backend, settingsFor(std::move(deliver), clientsInTurn, clientIdle)) {}

bool BoardBenchPipes::select(int n, std::string *error) {
  // On failure nothing is printed here; the reason goes back through error.
  if (!m_server.select(n, error)) return false;
  say("input pipe " + std::to_string(n) + " at " + LocalPipeAddress(TestBenchInputName(n)));
  return true;
}

void BoardBenchPipes::stopReading() {
  // A timeout is only reported: the call returns after at most about five seconds, and the caller
  // can't tell from it that the thread is still busy.
  if (!m_server.stopReading(kStopLimit)) say("the test-bench thread did not let go of its pipe in time");
}
