// Where a saved window position lands when the screens have changed since it
// was saved (a second monitor unplugged, a smaller display): the rule alone,
// without the toolkit, so that any arrangement of screens can be tried.
#pragma once

#include <vector>

// A rectangle in the desktop's coordinates (a screen's usable area, the
// window's outer frame). right and bottom are one past the last pixel.
struct TDesktopRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// The strip along the top of the outer frame that is taken as the title bar
// (the face itself, with the title bar hidden): the frame's own title height
// is not known before the window is shown.
constexpr int kTitleStripHeight = 24;

// The outer frame's top-left corner for a window of outer size width x
// height saved at (left, top). Unchanged when any part of its title bar
// lies on a screen (where it can be grabbed and moved); otherwise the window goes onto the screen nearest to its title
// bar, as far as it fits there, moved no more than needed. No screens: as
// saved.
struct TDesktopPoint {
  int left = 0;
  int top = 0;
};
TDesktopPoint PlaceTitleBarOnAScreen(int left, int top, int width, int height,
                                     const std::vector<TDesktopRect> &screens);
