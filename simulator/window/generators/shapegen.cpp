// Writes the C++ source of the two segment shape tables of the virtual LCD.
//
// Text dots and number-line bars follow fixed placement rules; the eleven
// indicators are block-letter legends designed on a 5 x 7 grid. Each shape is
// emitted as literal constant data so the window carries no start-up work.
//
// Usage: shapegen OUTPUT.cpp
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"
#include "graphics.h"

namespace {

constexpr int kMaxPolygons = 5;
constexpr int kMaxPoints = 58;

struct Point {
  int x;
  int y;
};
using Polygon = std::vector<Point>;
using Shape = std::vector<Polygon>;

struct Tables {
  std::array<Shape, kLcdCommons * kLcdSegments> large;
  std::array<Shape, kLcdCommons * kLcdSegments> small;
};

int segmentNumber(int common, int line) { return kLcdSegments * common + line; }
int segmentNumber(TLcdSegment segment) { return segmentNumber(segment.common, segment.line); }

// ---- text line ---------------------------------------------------------------

Polygon square(int left, int top, int side) {
  return {{left, top}, {left + side, top}, {left + side, top + side}, {left, top + side}};
}

void addTextDots(Tables &t) {
  for (int x = 0; x < kTextColumns; ++x) {
    for (int k = 0; k < kTextRows; ++k) {
      const int s = segmentNumber(TextDotSegment(x, k));
      t.large[static_cast<size_t>(s)] = {square(96 + 19 * x, 50 + 19 * k, 18)};
      t.small[static_cast<size_t>(s)] = {square(22 + 4 * x, 11 + 4 * k, 3)};
    }
  }
}

// ---- number line -------------------------------------------------------------

struct Template {
  Point anchor;
  std::vector<Point> points;  // relative to the first point
};

struct TemplateSet {
  int firstPosition;  // p0: the position the anchors belong to
  int pitch;
  std::array<Template, kDigitElements> elements;
};

const TemplateSet kLargeMantissa = {0, 89, {{
  {{105, 216}, {{0, 0}, {12, -4}, {41, -4}, {52, 0}, {41, 11}, {10, 11}}},
  {{101, 220}, {{0, 0}, {11, 12}, {9, 45}, {-1, 55}, {-8, 47}, {-5, 10}}},
  {{161, 221}, {{0, 0}, {3, 6}, {2, 46}, {-8, 54}, {-15, 46}, {-12, 11}}},
  {{104, 278}, {{0, 0}, {8, -7}, {39, -7}, {45, 0}, {39, 9}, {8, 9}}},
  {{100, 282}, {{0, 0}, {7, 8}, {4, 44}, {-8, 56}, {-11, 48}, {-8, 7}}},
  {{153, 282}, {{0, 0}, {7, 8}, {3, 47}, {-2, 56}, {-12, 45}, {-9, 8}}},
  {{106, 330}, {{0, 0}, {32, 0}, {42, 11}, {30, 16}, {0, 16}, {-11, 10}}},
  {{160, 339}, {{0, 0}, {0, -4}, {2, -6}, {3, -8}, {4, -9}, {7, -9}, {9, -8}, {12, -7},
                {13, -4}, {13, 0}, {11, 2}, {9, 4}, {5, 4}, {3, 2}, {1, 1}}},
  {{161, 355}, {{0, 0}, {0, -3}, {3, -7}, {7, -7}, {11, -4}, {12, 2}, {10, 5}, {8, 8},
                {4, 10}, {-1, 10}, {-1, 10}, {2, 8}, {3, 6}, {2, 4}, {1, 2}}},
}}};

const TemplateSet kSmallMantissa = {0, 20, {{
  {{25, 55}, {{0, 0}, {1, -1}, {10, -1}, {11, 0}, {8, 3}, {2, 3}}},
  {{23, 67}, {{0, 0}, {2, -2}, {2, -8}, {0, -10}, {-1, -9}, {-1, -1}}},
  {{35, 59}, {{0, 0}, {2, -2}, {3, 0}, {3, 7}, {2, 9}, {0, 7}}},
  {{24, 69}, {{0, 0}, {0, 1}, {1, 2}, {9, 2}, {10, 1}, {10, 0}, {9, -1}, {1, -1}}},
  {{21, 73}, {{0, 0}, {0, 7}, {1, 9}, {3, 7}, {3, 0}, {1, -2}}},
  {{34, 73}, {{0, 0}, {1, -1}, {2, -2}, {3, -1}, {3, 8}, {2, 9}, {1, 10}, {0, 9}, {0, 2}}},
  {{23, 84}, {{0, 0}, {2, -2}, {8, -2}, {9, -1}, {10, 0}, {9, 1}, {1, 1}}},
  {{39, 82}, {{0, 0}, {1, 0}, {2, 1}, {2, 2}, {1, 3}, {0, 3}, {-1, 2}, {-1, 1}, {0, 0}}},
  {{39, 87}, {{0, 0}, {1, 0}, {2, 1}, {2, 2}, {1, 3}, {0, 3}, {-1, 4}, {-2, 4}, {-2, 4},
              {-2, 3}, {-1, 3}, {-1, 2}, {-1, 1}, {-1, 0}, {-1, 0}}},
}}};

// The exponent has no point and no comma tail.
const TemplateSet kLargeExponent = {13, 72, {{
  {{1215, 185}, {{0, 0}, {7, -3}, {33, -3}, {39, 0}, {31, 8}, {7, 8}}},
  {{1213, 187}, {{0, 0}, {8, 8}, {6, 30}, {0, 35}, {-5, 30}, {-3, 5}}},
  {{1256, 187}, {{0, 0}, {3, 5}, {1, 30}, {-4, 36}, {-10, 30}, {-8, 8}}},
  {{1214, 225}, {{0, 0}, {6, -5}, {30, -5}, {35, 0}, {28, 5}, {6, 5}}},
  {{1212, 227}, {{0, 0}, {5, 5}, {3, 27}, {-5, 34}, {-8, 27}, {-5, 5}}},
  {{1250, 226}, {{0, 0}, {6, 6}, {3, 31}, {0, 37}, {-8, 28}, {-6, 6}}},
  {{1209, 264}, {{0, 0}, {8, -7}, {31, -7}, {38, 0}, {33, 3}, {6, 3}}},
  {{0, 0}, {}},
  {{0, 0}, {}},
}}};

const TemplateSet kSmallExponent = {13, 17, {{
  {{282, 48}, {{0, 0}, {1, -1}, {5, -1}, {6, 0}, {5, 1}, {1, 1}}},
  {{280, 56}, {{0, 0}, {-1, -1}, {-1, -6}, {0, -7}, {1, -6}, {1, -1}}},
  {{289, 56}, {{0, 0}, {1, -1}, {1, -5}, {0, -6}, {-1, -5}, {-1, -2}}},
  {{282, 57}, {{0, 0}, {1, -1}, {4, -1}, {5, 0}, {4, 1}, {1, 1}}},
  {{280, 58}, {{0, 0}, {-1, 1}, {-1, 6}, {0, 7}, {1, 6}, {1, 1}}},
  {{289, 58}, {{0, 0}, {-1, 1}, {-1, 6}, {0, 7}, {1, 6}, {1, 1}}},
  {{281, 66}, {{0, 0}, {1, -1}, {5, -1}, {6, 0}, {5, 1}, {1, 1}}},
  {{0, 0}, {}},
  {{0, 0}, {}},
}}};

// On the large glass the exponent sign sits closer to the mantissa than the
// exponent pitch would put it.
constexpr Point kLargeExponentSignStart = {1159, 225};
constexpr int kExponentSignPosition = 12;

Polygon placeTemplate(const Template &tpl, Point start) {
  Polygon out;
  for (const Point &p : tpl.points) out.push_back({start.x + p.x, start.y + p.y});
  return out;
}

Point templateStart(const TemplateSet &set, int element, int position) {
  const Template &tpl = set.elements[static_cast<size_t>(element)];
  return {tpl.anchor.x + set.pitch * (position - set.firstPosition), tpl.anchor.y};
}

void addNumberLine(Tables &t) {
  for (int position = kNumberFirstPosition; position <= kNumberLastPosition; ++position) {
    const bool exponent = position >= kExponentSignPosition;
    const TemplateSet &large = exponent ? kLargeExponent : kLargeMantissa;
    const TemplateSet &small = exponent ? kSmallExponent : kSmallMantissa;
    for (int e = 0; e < kDigitElements; ++e) {
      const std::int8_t *where = DigitSegments[position + 1][e];
      if (where[0] < 0) continue;
      const int s = segmentNumber(where[1], where[0]);
      Point largeStart = templateStart(large, e, position);
      if (position == kExponentSignPosition && e == ElementMiddle) largeStart = kLargeExponentSignStart;
      t.large[static_cast<size_t>(s)] = {placeTemplate(large.elements[static_cast<size_t>(e)], largeStart)};
      t.small[static_cast<size_t>(s)] = {placeTemplate(small.elements[static_cast<size_t>(e)],
                                                       templateStart(small, e, position))};
    }
  }
}

// ---- indicator legends -------------------------------------------------------

// A glyph on a 5 x 7 grid (x right, y down): an outer contour and holes.
struct GridPoint {
  double x;
  double y;
};
using Contour = std::vector<GridPoint>;
struct Glyph {
  Contour outer;
  std::vector<Contour> holes;
};

double signedArea(const Contour &c) {
  double a = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    const GridPoint &p = c[i];
    const GridPoint &q = c[(i + 1) % c.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return a / 2;
}

// One polygon per glyph: each hole is reached over a zero-width bridge from
// the outer contour's first point and traced against the outer contour's
// direction, so nonzero winding leaves it empty.
Contour flatten(const Glyph &g) {
  Contour out = g.outer;
  const bool outerPositive = signedArea(g.outer) > 0;
  for (size_t h = 0; h < g.holes.size(); ++h) {
    Contour hole = g.holes[h];
    if ((signedArea(hole) > 0) == outerPositive) std::reverse(hole.begin(), hole.end());
    size_t nearest = 0;
    double best = 1e9;
    for (size_t i = 0; i < hole.size(); ++i) {
      double d = std::hypot(hole[i].x - g.outer[0].x, hole[i].y - g.outer[0].y);
      if (d < best) best = d, nearest = i;
    }
    out.push_back(g.outer[0]);
    for (size_t i = 0; i <= hole.size(); ++i) out.push_back(hole[(nearest + i) % hole.size()]);
  }
  return out;
}

Glyph glyph(char c) {
  switch (c) {
    case 'I': return {{{2, 0}, {3, 0}, {3, 7}, {2, 7}}, {}};
    case 'L': return {{{0, 0}, {1, 0}, {1, 6}, {5, 6}, {5, 7}, {0, 7}}, {}};
    case 'T': return {{{0, 0}, {5, 0}, {5, 1}, {3, 1}, {3, 7}, {2, 7}, {2, 1}, {0, 1}}, {}};
    case 'E':
      return {{{0, 0}, {5, 0}, {5, 1}, {1, 1}, {1, 3}, {4, 3}, {4, 4}, {1, 4}, {1, 6}, {5, 6}, {5, 7}, {0, 7}}, {}};
    case 'N': return {{{0, 0}, {1, 0}, {4, 5}, {4, 0}, {5, 0}, {5, 7}, {4, 7}, {1, 2}, {1, 7}, {0, 7}}, {}};
    case 'U': return {{{0, 0}, {1, 0}, {1, 6}, {4, 6}, {4, 0}, {5, 0}, {5, 7}, {0, 7}}, {}};
    case 'C': return {{{1, 0}, {5, 0}, {5, 1}, {1, 1}, {1, 6}, {5, 6}, {5, 7}, {1, 7}, {0, 6}, {0, 1}}, {}};
    case 'O':
    case '0':
      return {{{0, 1}, {1, 0}, {4, 0}, {5, 1}, {5, 6}, {4, 7}, {1, 7}, {0, 6}}, {{{1, 1}, {1, 6}, {4, 6}, {4, 1}}}};
    case 'D': return {{{0, 0}, {4, 0}, {5, 1}, {5, 6}, {4, 7}, {0, 7}}, {{{1, 1}, {1, 6}, {4, 6}, {4, 1}}}};
    case 'P':
      return {{{0, 0}, {4, 0}, {5, 1}, {5, 3}, {4, 4}, {1, 4}, {1, 7}, {0, 7}}, {{{1, 1}, {1, 3}, {4, 3}, {4, 1}}}};
    case 'R':
      return {{{0, 0}, {4, 0}, {5, 1}, {5, 3}, {4, 4}, {3, 4}, {5, 7}, {4, 7}, {2, 4}, {1, 4}, {1, 7}, {0, 7}},
              {{{1, 1}, {1, 3}, {4, 3}, {4, 1}}}};
    case 'A':
      return {{{0, 0}, {4, 0}, {5, 1}, {5, 7}, {4, 7}, {4, 4}, {1, 4}, {1, 7}, {0, 7}},
              {{{1, 1}, {1, 3}, {4, 3}, {4, 1}}}};
    case 'B':
      return {{{0, 0}, {4, 0}, {5, 1}, {5, 2.5}, {4.4, 3.5}, {5, 4.5}, {5, 6}, {4, 7}, {0, 7}},
              {{{1, 1}, {1, 3}, {4, 3}, {4, 1}}, {{1, 4}, {1, 6}, {4, 6}, {4, 4}}}};
    case 'G':
      return {{{1, 0}, {5, 0}, {5, 1}, {1, 1}, {1, 6}, {4, 6}, {4, 4}, {2.5, 4}, {2.5, 3}, {5, 3}, {5, 7}, {1, 7},
               {0, 6}, {0, 1}},
              {}};
    case 'S':
      return {{{1, 0}, {5, 0}, {5, 1}, {1, 1}, {1, 3}, {4, 3}, {5, 4}, {5, 6}, {4, 7}, {0, 7}, {0, 6}, {4, 6},
               {4, 4}, {1, 4}, {0, 3}, {0, 1}},
              {}};
    case '3':
      return {{{0, 0}, {4, 0}, {5, 1}, {5, 3}, {4.5, 3.5}, {5, 4}, {5, 6}, {4, 7}, {0, 7}, {0, 6}, {4, 6},
               {4, 4}, {1.5, 4}, {1.5, 3}, {4, 3}, {4, 1}, {0, 1}},
              {}};
    case '6':
      return {{{0, 6}, {0, 1}, {1, 0}, {5, 0}, {5, 1}, {1, 1}, {1, 3}, {4, 3}, {5, 4}, {5, 6}, {4, 7}, {1, 7}},
              {{{1, 4}, {1, 6}, {4, 6}, {4, 4}}}};
    default: std::fprintf(stderr, "shapegen: no glyph for '%c'\n", c); std::exit(1);
  }
}

struct Box {
  int left, top, right, bottom;
};

// Lays a word out over the box: letters of equal width, gaps a quarter of it.
std::vector<Polygon> word(const std::string &text, Box box) {
  const double n = static_cast<double>(text.size());
  const double width = (box.right - box.left) / (n + (n - 1) / 4);
  std::vector<Polygon> out;
  for (size_t i = 0; i < text.size(); ++i) {
    const double left = box.left + static_cast<double>(i) * width * 1.25;
    Polygon poly;
    for (const GridPoint &p : flatten(glyph(text[i]))) {
      poly.push_back({static_cast<int>(std::lround(left + p.x * width / 5)),
                      static_cast<int>(std::lround(box.top + p.y * (box.bottom - box.top) / 7))});
    }
    out.push_back(poly);
  }
  return out;
}

Box extentOf(const std::vector<Polygon> &shape) {
  Box b{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
  for (const Polygon &poly : shape) {
    for (const Point &p : poly) {
      b.left = std::min(b.left, p.x);
      b.top = std::min(b.top, p.y);
      b.right = std::max(b.right, p.x);
      b.bottom = std::max(b.bottom, p.y);
    }
  }
  return b;
}

// Maps a legend drawn at the large scale onto its small box.
Polygon rescale(const Polygon &poly, Box from, Box to) {
  Polygon out;
  for (const Point &p : poly) {
    const double fx = (p.x - from.left) / static_cast<double>(from.right - from.left);
    const double fy = (p.y - from.top) / static_cast<double>(from.bottom - from.top);
    out.push_back({static_cast<int>(std::lround(to.left + fx * (to.right - to.left))),
                   static_cast<int>(std::lround(to.top + fy * (to.bottom - to.top)))});
  }
  return out;
}

// The small legends sit right of the text line; INPUT has its own place.
Box smallBoxFor(Box large) {
  auto x = [](int v) { return static_cast<int>(std::lround(200 + (v - 949) * 124.0 / 454)); };
  auto y = [](int v) { return static_cast<int>(std::lround(9 + (v - 39) * 31.0 / 113)); };
  return {x(large.left), y(large.top), x(large.right), y(large.bottom)};
}

struct Indicator {
  TIndicator which;
  Box large;
  std::vector<int> pointCounts;  // each polygon is padded to its count
  std::vector<Polygon> shape;
  Box small;
};

Polygon padded(Polygon p, int count) {
  if (static_cast<int>(p.size()) > count) {
    std::fprintf(stderr, "shapegen: a legend polygon has %zu points, room for %d\n", p.size(), count);
    std::exit(1);
  }
  while (static_cast<int>(p.size()) < count) p.push_back(p.back());
  return p;
}

std::vector<Indicator> indicators() {
  std::vector<Indicator> list;
  auto add = [&](TIndicator which, Box box, std::vector<int> counts, std::vector<Polygon> shape) {
    list.push_back({which, box, std::move(counts), std::move(shape), smallBoxFor(box)});
  };
  // A word legend spells what the glass shows there.
  auto addWord = [&](TIndicator which, Box box, std::vector<int> counts) {
    add(which, box, std::move(counts), word(kIndicators[which].legend, box));
  };
  add(IndicatorArrow, {1078, 39, 1096, 71}, {7},
      {{{1083, 39}, {1091, 39}, {1091, 58}, {1096, 58}, {1087, 71}, {1078, 58}, {1083, 58}}});
  add(IndicatorLongBars, {949, 89, 997, 122}, {4, 4},
      {{{949, 89}, {997, 89}, {997, 95}, {949, 95}}, {{949, 116}, {997, 116}, {997, 122}, {949, 122}}});
  addWord(IndicatorRpn, {1326, 123, 1397, 151}, {18, 21, 10});
  addWord(Indicator360, {1201, 122, 1276, 152}, {58, 40, 19});
  addWord(IndicatorRad, {1082, 123, 1154, 151}, {18, 15, 13});
  addWord(IndicatorRcl, {1325, 80, 1395, 110}, {21, 25, 6});
  addWord(IndicatorSto, {1204, 80, 1275, 110}, {42, 8, 21});
  addWord(IndicatorBeg, {1082, 80, 1153, 110}, {25, 12, 25});
  add(IndicatorBattery, {1334, 39, 1397, 69}, {8},
      {{{1334, 39}, {1392, 39}, {1392, 48}, {1397, 48}, {1397, 60}, {1392, 60}, {1392, 69}, {1334, 69}}});
  add(IndicatorShortBars, {1276, 45, 1302, 64}, {4, 4},
      {{{1276, 45}, {1302, 45}, {1302, 50}, {1276, 50}}, {{1276, 59}, {1302, 59}, {1302, 64}, {1276, 64}}});
  addWord(IndicatorInput, {1130, 39, 1242, 69}, {4, 10, 15, 14, 8});
  list.back().small = {262, 9, 286, 16};
  if (list.size() != kIndicatorCount) {
    std::fprintf(stderr, "shapegen: %zu indicator legends for %d indicators\n", list.size(), kIndicatorCount);
    std::exit(1);
  }
  return list;
}

void addIndicators(Tables &t) {
  for (const Indicator &ind : indicators()) {
    const int s = segmentNumber(kIndicators[ind.which].segment);
    Shape large, small;
    const Box drawn = extentOf(ind.shape);
    for (size_t j = 0; j < ind.shape.size(); ++j) {
      large.push_back(padded(ind.shape[j], ind.pointCounts[j]));
      small.push_back(rescale(large.back(), drawn, ind.small));
    }
    t.large[static_cast<size_t>(s)] = large;
    t.small[static_cast<size_t>(s)] = small;
  }
}

// ---- output --------------------------------------------------------------------

bool check(const Tables &t) {
  for (size_t s = 0; s < t.large.size(); ++s) {
    const Shape &l = t.large[s];
    const Shape &m = t.small[s];
    if (l.empty() || l.size() > kMaxPolygons || l.size() != m.size()) {
      std::fprintf(stderr, "shapegen: segment %zu has a bad polygon count\n", s);
      return false;
    }
    for (size_t j = 0; j < l.size(); ++j) {
      if (l[j].size() > kMaxPoints || m[j].size() > kMaxPoints || l[j].empty() || m[j].empty()) {
        std::fprintf(stderr, "shapegen: segment %zu polygon %zu has a bad point count\n", s, j);
        return false;
      }
    }
  }
  return true;
}

void writeTable(std::FILE *out, const char *name, const std::array<Shape, kLcdCommons * kLcdSegments> &table) {
  std::fprintf(out, "const TSegmentShape %s[kSegmentCount] = {\n", name);
  for (size_t s = 0; s < table.size(); ++s) {
    std::fprintf(out, "    {%zu, {", table[s].size());
    for (const Polygon &poly : table[s]) {
      std::fprintf(out, "{%zu, {", poly.size());
      for (const Point &p : poly) std::fprintf(out, "{%d, %d}, ", p.x, p.y);
      std::fprintf(out, "}}, ");
    }
    std::fprintf(out, "}},  // %zu\n", s);
  }
  std::fprintf(out, "};\n\n");
}

}  // namespace

int main(int argc, char **argv) {
  cli::OptionParser parser("shapegen", "OUTPUT.cpp",
                           "Writes the segment shape tables of the virtual LCD as constant data.\n");
  parser.words("OUTPUT.cpp", 1, 1);
  const cli::Outcome outcome = parser.parse(argc, argv);
  if (outcome != cli::Outcome::kRun) return parser.finish(outcome);
  const char *path = parser.positional()[0].c_str();
  Tables tables;
  addTextDots(tables);
  addNumberLine(tables);
  addIndicators(tables);
  if (!check(tables)) return 1;
  std::FILE *out = std::fopen(path, "w");
  if (!out) {
    std::perror(path);
    return 1;
  }
  std::fprintf(out, "// Generated by shapegen from the segment placement rules; do not edit.\n");
  std::fprintf(out, "#include \"lcd_shapes.h\"\n\n");
  writeTable(out, "LargeSegmentShapes", tables.large);
  writeTable(out, "SmallSegmentShapes", tables.small);
  return std::fclose(out) == 0 ? 0 : 1;
}
