// Outline of the calculator body, for cutting the window to it while the
// title bar is hidden.
#pragma once

#include <QPolygon>

// The outline in window coordinates of a captionless window whose face sits
// at (3, 23): a three-pixel frame and a twenty-pixel menu bar above it.
QPolygon WindowShape();
constexpr int kWindowShapeFaceX = 3;
constexpr int kWindowShapeFaceY = 23;
