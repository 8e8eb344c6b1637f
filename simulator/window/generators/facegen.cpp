// Paints the 426 x 821 calculator face of the simulator window and writes it
// as a PNG file and as C++ source holding the same PNG bytes.
//
// Usage: facegen FACE.png FACE.cpp
//
// The keys sit exactly on the window's key rectangles, the LCD window's place
// is left as a dark bezel, and the body follows the outline the window is cut
// to when its title bar is hidden.
#include <QByteArray>
#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

#include "command_line.h"
#include "key_table.h"
#include "window_shape.h"

namespace {

constexpr int kWidth = 426;
constexpr int kHeight = 821;

struct Legend {
  int code;
  const char *text;
  const char *above;  // second function, printed over the key
};

// Digits and operators where the test-bench letters put them; the game's own
// keys (compare, backspace, ON/CE) stand out.
constexpr Legend kLegends[] = {
    {11, "N", ""},       {12, "I/YR", ""},  {13, "PV", ""},    {14, "PMT", ""},  {15, "FV", ""},
    {16, "AMRT", ""},    {21, "CST", ""},   {22, "INT", ""},   {23, "DSC", ""},  {24, "BEG", ""},
    {25, "%", ""},       {26, "RM", ""},    {31, "COMPARE", ""}, {32, "(", ""}, {33, ")", ""},
    {34, "+/-", ""},     {35, "\u2190", ""}, {41, "\u25B2", ""}, {42, "7", ""}, {43, "8", ""},
    {44, "9", ""},       {45, "\u00F7", ""}, {51, "\u25BC", ""}, {52, "4", ""},  {53, "5", ""},
    {54, "6", ""},       {55, "\u00D7", ""}, {61, "SHIFT", ""}, {62, "1", ""},   {63, "2", ""},
    {64, "3", ""},       {65, "\u2212", ""}, {71, "ON/CE", "OFF"}, {72, "0", ""}, {73, ".", ""},
    {74, "=", ""},       {75, "+", ""},
};

const QColor kShiftColour(235, 132, 40);

const Legend *legendOf(int code) {
  for (const Legend &l : kLegends)
    if (l.code == code) return &l;
  return nullptr;
}

void paintBody(QPainter &p) {
  QPolygon outline = WindowShape().translated(-kWindowShapeFaceX, -kWindowShapeFaceY);
  QLinearGradient body(0, 0, kWidth, 0);
  body.setColorAt(0.0, QColor(38, 42, 48));
  body.setColorAt(0.5, QColor(58, 63, 71));
  body.setColorAt(1.0, QColor(34, 37, 43));
  p.setPen(QPen(QColor(20, 22, 26), 2));
  p.setBrush(body);
  p.drawPolygon(outline, Qt::OddEvenFill);

  // Brushed top plate with the model name and the maker's logo.
  QLinearGradient plate(0, 30, 0, 250);
  plate.setColorAt(0, QColor(176, 180, 186));
  plate.setColorAt(1, QColor(128, 132, 140));
  p.setPen(Qt::NoPen);
  p.setBrush(plate);
  p.drawRoundedRect(QRect(22, 30, 382, 222), 14, 14);

  QFont model(QStringLiteral("DejaVu Sans"), 13, QFont::Bold);
  p.setFont(model);
  p.setPen(QColor(30, 33, 38));
  p.drawText(QRect(40, 50, 250, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tallix Fincraft"));

  // The logo fills its rectangle: a right click there opens the logo menu.
  p.setBrush(QColor(24, 60, 110));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRect(312, 50, 64, 40), 6, 6);
  QFont logo(QStringLiteral("DejaVu Sans"), 11, QFont::Bold);
  logo.setItalic(true);
  p.setFont(logo);
  p.setPen(QColor(240, 242, 246));
  p.drawText(QRect(312, 50, 64, 40), Qt::AlignCenter, QStringLiteral("Orvane"));

  // Bezel of the LCD window (331 x 105 at (45, 114)).
  p.setBrush(QColor(46, 50, 56));
  p.drawRoundedRect(QRect(35, 104, 351, 125), 8, 8);
  p.setBrush(QColor(200, 215, 179));
  p.drawRect(QRect(45, 114, 331, 105));

  QFont small(QStringLiteral("DejaVu Sans"), 7, QFont::Bold);
  p.setFont(small);
  p.setPen(QColor(60, 64, 70));
  p.drawText(QRect(45, 230, 331, 16), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("GUESS THE NUMBER 0-9999"));
}

void paintKey(QPainter &p, const TKeyArea &k) {
  const QRect r(QPoint(k.left, k.top), QPoint(k.right - 1, k.bottom - 1));
  const bool shiftKey = k.code == 61;
  const bool gameKey = k.code == 31 || k.code == 35 || k.code == 71;
  const bool digit = k.code >= 42 && k.code <= 74 && k.code % 10 >= 2 && k.code % 10 <= 4;
  QColor top = digit ? QColor(236, 237, 240) : QColor(84, 90, 100);
  QColor bottom = digit ? QColor(196, 198, 204) : QColor(52, 56, 63);
  if (shiftKey) top = kShiftColour.lighter(115), bottom = kShiftColour.darker(125);
  if (gameKey) top = QColor(70, 130, 200), bottom = QColor(36, 82, 146);

  // Shadow first, then the key cap on the rounded shape that decides hits.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(10, 12, 14, 150));
  p.drawRoundedRect(r.translated(0, 3), 3, 6);
  QLinearGradient cap(r.topLeft(), r.bottomLeft());
  cap.setColorAt(0, top);
  cap.setColorAt(1, bottom);
  p.setBrush(cap);
  p.setPen(QPen(QColor(18, 20, 24), 1));
  p.drawRoundedRect(r, 3, 6);

  const Legend *legend = legendOf(k.code);
  if (!legend) return;
  const QString text = QString::fromUtf8(legend->text);
  const bool big = text.size() <= 1;
  QFont font(QStringLiteral("DejaVu Sans"), big ? 15 : (text.size() > 5 ? 8 : 9), QFont::Bold);
  p.setFont(font);
  p.setPen(digit ? QColor(24, 26, 30) : QColor(245, 246, 248));
  p.drawText(r, Qt::AlignCenter, text);

  if (*legend->above) {
    QFont above(QStringLiteral("DejaVu Sans"), 7, QFont::Bold);
    p.setFont(above);
    p.setPen(kShiftColour);
    p.drawText(QRect(r.left(), r.top() - 16, r.width(), 14), Qt::AlignCenter, QString::fromUtf8(legend->above));
  }
}

QImage paintFace() {
  QImage face(kWidth, kHeight, QImage::Format_RGB888);
  face.fill(QColor(214, 218, 224));
  QPainter p(&face);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  paintBody(p);
  for (const TKeyArea &k : KeyTable) paintKey(p, k);
  return face;
}

bool writeSource(const QByteArray &png, const char *path) {
  std::FILE *out = std::fopen(path, "w");
  if (!out) return false;
  std::fprintf(out, "// Generated by facegen; do not edit.\n#include \"face_picture.h\"\n\n");
  std::fprintf(out, "const unsigned char kFacePng[] = {");
  for (qsizetype i = 0; i < png.size(); ++i) {
    if (i % 16 == 0) std::fprintf(out, "\n   ");
    std::fprintf(out, " 0x%02x,", static_cast<unsigned char>(png[i]));
  }
  std::fprintf(out, "\n};\nconst unsigned int kFacePngSize = %lld;\n", static_cast<long long>(png.size()));
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  cli::OptionParser parser("facegen", "FACE.png FACE.cpp",
                           "Paints the calculator face and writes it as FACE.png and as the\n"
                           "constant data of FACE.cpp.\n");
  parser.words("FACE.png and FACE.cpp", 2, 2);
  const cli::Outcome outcome = parser.parse(argc, argv);
  if (outcome != cli::Outcome::kRun) return parser.finish(outcome);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QImage face = paintFace();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!face.save(&buffer, "PNG")) return 1;
  QFile file(QString::fromStdString(parser.positional()[0]));
  if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size()) return 1;
  file.close();
  return writeSource(png, parser.positional()[1].c_str()) ? 0 : 1;
}
