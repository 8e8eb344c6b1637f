// The key ring between a producer thread and a consumer thread, as in the
// simulator (window thread and key worker). Run under ThreadSanitizer, a slot
// read before its code was published, or written again before it was taken,
// is reported as a race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "keyboard_state.h"

namespace {

TEST(KeyRingThreads, EveryCodeArrivesOnceAndInOrder) {
  constexpr int kBatches = 4000;
  Keyboard_Init();
  // The producer never overfills the ring: it waits until the consumer has
  // taken the previous batch, so every code must come out.
  std::atomic<int> taken{0};
  std::vector<int> expected, got;
  for (int b = 0; b < kBatches; ++b) {
    for (int i = 0; i < b % 15 + 1; ++i) expected.push_back((b * 7 + i) & 0xff);
  }
  got.reserve(expected.size());

  std::thread consumer([&] {
    while (got.size() < expected.size()) {
      const int code = KeyBuffGetKey();
      if (code < 0) {
        std::this_thread::yield();
        continue;
      }
      got.push_back(code);
      taken.store(static_cast<int>(got.size()), std::memory_order_release);
    }
  });
  int put = 0;
  for (int b = 0; b < kBatches; ++b) {
    while (taken.load(std::memory_order_acquire) != put) std::this_thread::yield();
    // The consumer drains while the batch is still going in.
    for (int i = 0; i < b % 15 + 1; ++i) KeyBuffPutKey(expected[static_cast<size_t>(put++)]);
  }
  consumer.join();

  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "code " << i;
  EXPECT_TRUE(KeyBuffEmpty());
}

}  // namespace
