#include "pin_network.h"

#include <algorithm>
#include <array>

namespace chip {

namespace {
constexpr unsigned kLines = 32;
constexpr unsigned kNodes = kLines * PinNetwork::kControllers;
}  // namespace

void PinNetwork::setSwitch(unsigned pioA, unsigned lineA, unsigned pioB, unsigned lineB, bool closed) {
  if (pioA >= kControllers || pioB >= kControllers || lineA >= kLines || lineB >= kLines) return;
  auto key = std::make_pair(pioA * kLines + lineA, pioB * kLines + lineB);
  auto same = [&](const std::pair<unsigned, unsigned> &s) {
    return s == key || (s.first == key.second && s.second == key.first);
  };
  m_switches.erase(std::remove_if(m_switches.begin(), m_switches.end(), same), m_switches.end());
  if (closed) m_switches.push_back(key);
  m_dirty = true;
}

void PinNetwork::setOutsideLevel(unsigned pio, unsigned line, bool high) {
  if (pio >= kControllers || line >= kLines) return;
  m_outside[pio] = high ? m_outside[pio] | (1u << line) : m_outside[pio] & ~(1u << line);
  m_dirty = true;
}

bool PinNetwork::level(unsigned pio, unsigned line) const {
  if (pio >= kControllers || line >= kLines) return false;
  return (m_levels[pio] >> line) & 1u;
}

void PinNetwork::resolve(const PioController (&pio)[kControllers]) {
  if (!m_dirty) return;
  m_dirty = false;
  std::array<unsigned, kNodes> root{};
  for (unsigned i = 0; i < kNodes; ++i) root[i] = i;
  auto find = [&](unsigned i) {
    while (root[i] != i) i = root[i] = root[root[i]];
    return i;
  };
  for (auto [a, b] : m_switches) root[find(a)] = find(b);

  // Per joined group: driven low wins, then driven high or a pull-up, then the outside level.
  std::array<uint8_t, kNodes> low{}, high{}, outside{};
  for (unsigned p = 0; p < kControllers; ++p) {
    for (unsigned line = 0; line < kLines; ++line) {
      uint32_t bit = 1u << line;
      if (!(pio[p].implemented() & bit)) continue;
      unsigned group = find(p * kLines + line);
      if (pio[p].driven() & bit) {
        (pio[p].drivenLevels() & bit ? high : low)[group] = 1;
      } else if (pio[p].pullUps() & bit) {
        high[group] = 1;
      } else if (m_outside[p] & bit) {
        outside[group] = 1;
      }
    }
  }
  for (unsigned p = 0; p < kControllers; ++p) {
    uint32_t result = 0;
    for (unsigned line = 0; line < kLines; ++line) {
      unsigned group = find(p * kLines + line);
      if (!low[group] && (high[group] || outside[group])) result |= 1u << line;
    }
    m_levels[p] = result & pio[p].implemented();
  }
}

}  // namespace chip
