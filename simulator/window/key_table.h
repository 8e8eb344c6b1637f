// Where the 37 keys lie on the calculator face, and how a point is matched
// to one of them.
#pragma once

#include <QPoint>
#include <QRect>
#include <QRegion>

struct TKeyArea {
  int code;
  int left, top, right, bottom;  // face pixels; right and bottom exclusive
};

constexpr int kKeyCount = 37;
extern const TKeyArea KeyTable[kKeyCount];

// Key corners are rounded by ellipses of this size.
constexpr int kKeyCornerWidth = 6;
constexpr int kKeyCornerHeight = 12;

// The maker's logo on the face; a right click there opens the logo menu.
constexpr QRect kLogoRect{QPoint(312, 50), QPoint(375, 89)};

// Rounded-rectangle region decided scanline by scanline the way the Windows
// region engine builds one: the midpoint ellipse walk for the corners, and
// the right and bottom edges one pixel inside the rectangle.
QRegion RoundRectRegion(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);

struct TKeyHit {
  int code = 0;  // 0: no key
  QRegion region;
};

// First key in table order whose rounded shape contains the point.
TKeyHit HitTestKey(QPoint facePoint);
// Rounded shape of the key with this code; empty when it has none.
QRegion KeyRegion(int code);
