// Shapes of the 400 LCD segments at the two scales of the virtual LCD.
// Segment s = 40 * common + segment line; every shape is one to five
// polygons, drawn with nonzero winding and a one-pixel outline.
#pragma once

#include <cstdint>

#include "lcd_layout.h"

constexpr int kSegmentCount = kLcdCommons * kLcdSegments;
constexpr int kShapeMaxPolygons = 5;
constexpr int kShapeMaxPoints = 58;

constexpr int kLargeLcdWidth = 1429;
constexpr int kLargeLcdHeight = 380;
constexpr int kSmallLcdWidth = 331;
constexpr int kSmallLcdHeight = 105;

struct TShapePoint {
  std::int32_t x;
  std::int32_t y;
};

struct TShapePolygon {
  std::int32_t pointCount;
  TShapePoint points[kShapeMaxPoints];
};

struct TSegmentShape {
  std::int32_t polygonCount;
  TShapePolygon polygons[kShapeMaxPolygons];
};

// The large record's polygon count governs both scales.
extern const TSegmentShape LargeSegmentShapes[kSegmentCount];
extern const TSegmentShape SmallSegmentShapes[kSegmentCount];
