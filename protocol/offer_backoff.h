// Offering a pipe again that could not be had (its name taken, its
// directory gone): first at once, then less and less often, up to every
// 5 s. One rule for every pipe of every host.
#pragma once

#include <algorithm>
#include <chrono>

class OfferBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{50};
  static constexpr std::chrono::milliseconds kLongest{5000};

  // The pause before the next try; each is twice the last.
  std::chrono::milliseconds next() {
    const auto pause = m_pause;
    m_pause = std::min(m_pause * 2, kLongest);
    return pause;
  }
  // After a try that worked.
  void reset() { m_pause = kFirst; }

 private:
  std::chrono::milliseconds m_pause{kFirst};
};
