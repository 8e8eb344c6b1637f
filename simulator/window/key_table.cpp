/*
 * Holds the key rectangles in face coordinates and turns them into rounded regions for hit testing
 * and for showing a press. Both lookups build their region through the same helper, so the shape
 * that takes a click equals the shape returned for the key's code. Regions are built anew on each
 * call.
 */
#include "key_table.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

// Codes are ten times the row plus the column. The face generator paints from this table too, so a
// moved key needs a regenerated picture.
const TKeyArea KeyTable[kKeyCount] = {
    {11, 48, 271, 88, 311},   {12, 108, 271, 146, 311}, {13, 165, 271, 204, 311},
    {14, 224, 271, 263, 311}, {15, 281, 271, 321, 311}, {16, 339, 271, 381, 311},
    {21, 48, 339, 88, 379},   {22, 108, 339, 146, 379}, {23, 165, 339, 204, 379},
    {24, 224, 339, 263, 379}, {25, 281, 339, 321, 379}, {26, 339, 339, 381, 379},
    {31, 48, 431, 146, 471},  {32, 165, 431, 204, 471}, {33, 225, 431, 263, 471},
    {34, 281, 431, 321, 471}, {35, 339, 431, 381, 471}, {41, 48, 499, 102, 541},
    {42, 118, 499, 171, 541}, {43, 187, 499, 242, 541}, {44, 257, 499, 312, 541},
    {45, 324, 499, 381, 541}, {51, 48, 567, 102, 610},  {52, 118, 567, 171, 610},
    {53, 187, 567, 242, 610}, {54, 257, 567, 312, 610}, {55, 324, 567, 381, 610},
    {61, 48, 636, 102, 679},  {62, 118, 636, 171, 679}, {63, 187, 636, 242, 679},
    {64, 257, 636, 312, 679}, {65, 324, 636, 381, 679}, {71, 48, 706, 102, 749},
    {72, 118, 706, 171, 749}, {73, 187, 706, 242, 749}, {74, 257, 706, 312, 749},
    {75, 324, 706, 381, 749},
};

QRegion RoundRectRegion(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  // The spans below also exclude their right and bottom ends: edges 48 and 88 cover columns 48 to
  // 86.
  --right;
  --bottom;
  const int ew = std::min(right - left, std::abs(ellipseWidth));
  const int eh = std::min(bottom - top, std::abs(ellipseHeight));
  if (ew < 2 || eh < 2) return QRegion(left, top, right - left, bottom - top);

  // Midpoint walk over one quadrant of the corner ellipse; every step fixes
  // the span of one row at the top and its mirror row at the bottom.
  long asq = ew * ew / 4;
  long bsq = eh * eh / 4;
  if (asq == 0) asq = 1;
  if (bsq == 0) bsq = 1;
  long d = bsq - asq * eh / 2 + asq / 4;
  long xd = 0;
  long yd = asq * eh;
  int spanLeft = left + ew / 2;
  int spanRight = right - ew / 2;
  int upper = top;
  int lower = bottom;
  QRegion region;
  auto addRows = [&] {
    region += QRect(spanLeft, upper++, spanRight - spanLeft, 1);
    region += QRect(spanLeft, --lower, spanRight - spanLeft, 1);
  };
  // Flat part of the arc: columns advance every step, but a row is emitted only when d turns
  // positive.
  while (xd < yd) {
    if (d > 0) {
      addRows();
      yd -= 2 * asq;
      d -= yd;
    }
    --spanLeft;
    ++spanRight;
    xd += 2 * bsq;
    d += bsq + xd;
  }
  d += (3 * (asq - bsq) / 2 - (xd + yd)) / 2;
  // Steep part: every step emits a row. With a 6 by 6 ellipse, the top rows start 2, 1, 0 and 0
  // pixels in from the left.
  while (yd >= 0) {
    addRows();
    if (d < 0) {
      --spanLeft;
      ++spanRight;
      xd += 2 * bsq;
      d += xd;
    }
    yd -= 2 * asq;
    d += asq - yd;
  }
  // Fills the straight-sided middle, unless the corner rows have already met.
  if (upper <= lower) region += QRect(spanLeft, upper, spanRight - spanLeft, lower - upper);
  return region;
}

namespace {
QRegion areaRegion(const TKeyArea &k) {
  return RoundRectRegion(k.left, k.top, k.right, k.bottom, kKeyCornerWidth, kKeyCornerHeight);
}
}  // namespace

TKeyHit HitTestKey(QPoint facePoint) {
  for (const TKeyArea &k : KeyTable) {
    QRegion r = areaRegion(k);
    if (r.contains(facePoint)) return {k.code, r};
  }
  // Gaps between keys and cut-off corners end here with an empty hit.
  return {};
}

QRegion KeyRegion(int code) {
  for (const TKeyArea &k : KeyTable)
    if (k.code == code) return areaRegion(k);
  return {};
}
