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

// A line on no closed switch is a group of its own, worked out for all
// lines of a controller at once: the level it drives, else high with its
// pull-up or the outside level. Only lines joined by switches (the keys held)
// go through the groups.
void PinNetwork::resolve(const PioController (&pio)[kControllers]) {
  if (!m_dirty) return;
  m_dirty = false;
  for (unsigned p = 0; p < kControllers; ++p) {
    const uint32_t driven = pio[p].driven();
    const uint32_t alone = (driven & pio[p].drivenLevels()) | (~driven & (pio[p].pullUps() | m_outside[p]));
    m_levels[p] = alone & pio[p].implemented();
  }
  if (m_switches.empty()) return;

  std::array<unsigned, kNodes> root{};
  for (unsigned i = 0; i < kNodes; ++i) root[i] = i;
  auto find = [&](unsigned i) {
    while (root[i] != i) i = root[i] = root[root[i]];
    return i;
  };
  for (auto [a, b] : m_switches) root[find(a)] = find(b);

  // Per joined group: driven low wins, then driven high or a pull-up, then the outside level.
  std::array<uint8_t, kNodes> low{}, high{}, outside{};
  auto contribute = [&](unsigned node) {
    const unsigned p = node / kLines;
    const uint32_t bit = 1u << (node % kLines);
    if (!(pio[p].implemented() & bit)) return;
    const unsigned group = find(node);
    if (pio[p].driven() & bit) {
      (pio[p].drivenLevels() & bit ? high : low)[group] = 1;
    } else if (pio[p].pullUps() & bit) {
      high[group] = 1;
    } else if (m_outside[p] & bit) {
      outside[group] = 1;
    }
  };
  for (auto [a, b] : m_switches) {
    contribute(a);
    contribute(b);
  }
  for (auto [a, b] : m_switches) {
    for (unsigned node : {a, b}) {
      const unsigned p = node / kLines, group = find(node);
      const uint32_t bit = 1u << (node % kLines) & pio[p].implemented();
      const bool up = !low[group] && (high[group] || outside[group]);
      m_levels[p] = up ? m_levels[p] | bit : m_levels[p] & ~bit;
    }
  }
}

}  // namespace chip
