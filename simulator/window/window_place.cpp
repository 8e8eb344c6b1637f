#include "window_place.h"

#include <algorithm>
#include <climits>

namespace {

int overlap(int aLow, int aHigh, int bLow, int bHigh) { return std::max(0, std::min(aHigh, bHigh) - std::max(aLow, bLow)); }

// How far apart two ranges lie along one axis; 0 when they meet.
long long gap(int aLow, int aHigh, int bLow, int bHigh) {
  if (aHigh <= bLow) return static_cast<long long>(bLow) - aHigh;
  if (bHigh <= aLow) return static_cast<long long>(aLow) - bHigh;
  return 0;
}

// As far in [low, high - size] as value allows; low when it does not fit.
int fitInto(int value, int size, int low, int high) { return std::max(low, std::min(value, high - size)); }

}  // namespace

TDesktopPoint PlaceTitleBarOnAScreen(int left, int top, int width, int height,
                                     const std::vector<TDesktopRect> &screens) {
  const TDesktopRect strip{left, top, left + width, top + std::min(height, kTitleStripHeight)};
  const TDesktopRect *nearest = nullptr;
  long long nearestDistance = LLONG_MAX;
  for (const TDesktopRect &screen : screens) {
    if (screen.width() <= 0 || screen.height() <= 0) continue;
    if (overlap(strip.left, strip.right, screen.left, screen.right) > 0 &&
        overlap(strip.top, strip.bottom, screen.top, screen.bottom) > 0) {
      return {left, top};  // it can be grabbed there: applied exactly as saved
    }
    const long long dx = gap(strip.left, strip.right, screen.left, screen.right);
    const long long dy = gap(strip.top, strip.bottom, screen.top, screen.bottom);
    const long long distance = dx * dx + dy * dy;
    if (distance < nearestDistance) {
      nearestDistance = distance;
      nearest = &screen;
    }
  }
  if (nearest == nullptr) return {left, top};
  return {fitInto(left, width, nearest->left, nearest->right), fitInto(top, height, nearest->top, nearest->bottom)};
}
