// Acquire/release access to the key ring's indexes.
//
// In the simulator producer and consumer are two threads, so the indexes are
// accessed with acquire/release atomics. On the board the producer is the
// keyboard interrupt on the same single core as the consumer: ARM7TDMI has no
// memory reordering, so a compiler fence gives the same ordering without the
// library barrier call that ARMv4T atomics would otherwise need.
#pragma once

#include <cstdint>

namespace ring_order {

inline std::uint8_t loadAcquire(const std::uint8_t *index) {
#if TALLIX_BOARD
  std::uint8_t value = __atomic_load_n(index, __ATOMIC_RELAXED);
  __atomic_signal_fence(__ATOMIC_ACQUIRE);
  return value;
#else
  return __atomic_load_n(index, __ATOMIC_ACQUIRE);
#endif
}

inline std::uint8_t loadOwn(const std::uint8_t *index) {
  return __atomic_load_n(index, __ATOMIC_RELAXED);
}

inline void storeRelease(std::uint8_t *index, std::uint8_t value) {
#if TALLIX_BOARD
  __atomic_signal_fence(__ATOMIC_RELEASE);
  __atomic_store_n(index, value, __ATOMIC_RELAXED);
#else
  __atomic_store_n(index, value, __ATOMIC_RELEASE);
#endif
}

}  // namespace ring_order
