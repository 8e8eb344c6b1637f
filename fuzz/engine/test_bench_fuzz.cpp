// Arbitrary byte streams on the test-bench input: every query gets exactly
// its answer, every other byte is a key, and the LCD memory stays within
// its 400 segments with the indicators dark.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "application.h"
#include "graphics.h"
#include "keyboard_state.h"
#include "application_lock.h"
#include "refresh_target.h"
#include "test_bench.h"
#include "test_bench_session.h"

namespace {

class CheckingSink final : public AnswerSink {
 public:
  bool write(const void *data, std::size_t size) override {
    m_written.append(static_cast<const char *>(data), size);
    return true;
  }
  std::string take() {
    std::string out;
    out.swap(m_written);
    return out;
  }

 private:
  std::string m_written;
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void checkLcdAnswer(const std::string &answer) {
  check(answer.size() == 162);
  check(static_cast<std::uint8_t>(answer[0]) == kLcdAnswerLength);
  check(answer[161] == '\0');
  std::uint64_t rows[10];
  CopyLcdMemory(rows);
  char dump[161];
  FormatLcdDump(rows, dump);
  check(std::memcmp(answer.data() + 1, dump, 161) == 0);
}

void checkLcdMemory() {
  std::uint64_t rows[10];
  CopyLcdMemory(rows);
  for (int common = 0; common < 10; ++common) {
    check((rows[common] >> 39) == 0);  // reserved bits and the SEG39 indicators
  }
  check(((rows[2] >> 38) & 1U) == 0);  // the indicator on SEG38
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  {
    std::lock_guard<std::mutex> lock(ApplicationLock());
    Keyboard_Init();
    std::memset(LcdMemory, 0, sizeof LcdMemory);
    init();
  }
  TestBenchSession session;
  session.setWaiter([](std::chrono::milliseconds) {});  // the time a wait asks for is not the fuzzer's
  ByteDispatcher dispatcher(session);
  CheckingSink sink;
  for (std::size_t i = 0; i < size; ++i) {
    const bool countByte = dispatcher.unfinishedWaitBytes() > 0;
    dispatcher.handle(data[i], sink);
    const std::string answer = sink.take();
    if (countByte) {
      check(answer.empty());
    } else if (data[i] == kTextQuery) {
      check(answer == std::string("\0\0", 2));
    } else if (data[i] == kLcdQuery) {
      checkLcdAnswer(answer);
    } else {
      check(answer.empty());
    }
  }
  checkLcdMemory();
  std::lock_guard<std::mutex> lock(ApplicationLock());
  check(TheApplication.Marker == kApplicationMarker);
  check(static_cast<std::uint32_t>(TheApplication.state) <= StateWon);
  return 0;
}
