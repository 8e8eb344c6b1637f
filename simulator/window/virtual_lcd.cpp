/*
 * Draws the LCD into two off-screen images, a small one for the window and a large one for the
 * clipboard. Each set bit of the rows delivered by the reader selects one segment, whose polygons
 * are filled in both images. Redraw draws first and then paints at once with m_painting set, so
 * paintEvent only copies; a paint coming from the window system finds the flag clear and draws
 * afresh beforehand.
 */
#include "virtual_lcd.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <array>

namespace {

// pointCount must not exceed kShapeMaxPoints, the size of the local array.
void drawShape(QPainter &context, const TShapePolygon &polygon) {
  std::array<QPoint, kShapeMaxPoints> points;
  for (int i = 0; i < polygon.pointCount; ++i)
    points[static_cast<size_t>(i)] = QPoint(polygon.points[i].x, polygon.points[i].y);
  context.drawPolygon(points.data(), polygon.pointCount, Qt::WindingFill);
}

// The painter stays open on the image, so the image must outlive it.
std::unique_ptr<QPainter> contextFor(QImage &image, const QBrush &brush) {
  auto context = std::make_unique<QPainter>(&image);
  // One-pixel black outline, as the platform's default pen.
  context->setPen(QPen(Qt::black, 0));
  context->setBrush(brush);
  context->setRenderHint(QPainter::Antialiasing, false);
  return context;
}

}  // namespace

CVirtualLCD::CVirtualLCD(LcdReader reader, QWidget *parent)
    : QLabel(parent),
      m_reader(std::move(reader)),
      m_largeImage(kLargeLcdWidth, kLargeLcdHeight, QImage::Format_RGB32),
      m_smallImage(kSmallLcdWidth, kSmallLcdHeight, QImage::Format_RGB32) {
  // Leaves both painters null and the background brush without a style, which drawImages and
  // paintEvent test before doing anything.
  if (m_largeImage.isNull() || m_smallImage.isNull()) return;
  m_largeImage.fill(kBackground);
  m_smallImage.fill(kBackground);
  m_segmentBrush = QBrush(QColor(0, 0, 0));
  m_largeContext = contextFor(m_largeImage, m_segmentBrush);
  m_smallContext = contextFor(m_smallImage, m_segmentBrush);
  m_backgroundBrush = QBrush(QColor(kBackground));
  setFixedSize(kSmallLcdWidth, kSmallLcdHeight);
  // paintEvent covers the whole widget, so Qt need not erase it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// The painters must end before their images. m_smallImage is declared after m_smallContext, so
// left to member order it would be destroyed first.
CVirtualLCD::~CVirtualLCD() {
  m_smallContext.reset();
  m_largeContext.reset();
}

void CVirtualLCD::drawImages() {
  if (!m_largeContext || !m_smallContext) return;
  LcdImage rows{};
  m_reader(rows);
  m_largeContext->fillRect(0, 0, kLargeLcdWidth, kLargeLcdHeight, QColor(kBackground));
  m_smallContext->fillRect(0, 0, kSmallLcdWidth, kSmallLcdHeight, QColor(kBackground));
  for (int row = 0; row < kLcdCommons; ++row) {
    for (int bit = 0; bit < kLcdSegments; ++bit) {
      if (!((rows[static_cast<std::size_t>(row)] >> bit) & 1)) continue;
      // Both shape tables share this numbering: row 1, bit 3 is entry kLcdSegments + 3.
      const int s = kLcdSegments * row + bit;
      const TSegmentShape &large = LargeSegmentShapes[s];
      const TSegmentShape &small = SmallSegmentShapes[s];
      // The large shape's count also drives the small one, so both tables need equally many
      // polygons per segment.
      for (int j = 0; j < large.polygonCount; ++j) {
        drawShape(*m_largeContext, large.polygons[j]);
        drawShape(*m_smallContext, small.polygons[j]);
      }
    }
  }
}

void CVirtualLCD::Redraw() {
  drawImages();
  // The images are complete before anything reaches the screen; the paint
  // below copies the small one in one operation.
  if (!m_painting && isVisible()) {
    // repaint() runs paintEvent before it returns, so the flag covers exactly that paint.
    m_painting = true;
    repaint();
    m_painting = false;
  }
}

void CVirtualLCD::paintEvent(QPaintEvent *) {
  if (m_backgroundBrush.style() == Qt::NoBrush) return;
  QPainter window(this);
  if (!m_painting) drawImages();
  window.drawImage(0, 0, m_smallImage);
  ++m_paintCount;
}

// The LCD takes its own clicks: none of them reaches the face below.
void CVirtualLCD::mousePressEvent(QMouseEvent *event) { event->accept(); }
void CVirtualLCD::mouseDoubleClickEvent(QMouseEvent *event) { event->accept(); }

void CVirtualLCD::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) CopyToClipboard();
  QLabel::mouseReleaseEvent(event);
}

void CVirtualLCD::CopyToClipboard() {
  QClipboard *clipboard = QApplication::clipboard();
  if (!clipboard) {
    emit clipboardFailed(tr("Cannot open the Clipboard"));
    return;
  }
  clipboard->clear();
  // A deep copy, because the open painter goes on drawing into m_largeImage.
  clipboard->setImage(m_largeImage.copy());
  if (clipboard->image().size() != m_largeImage.size()) emit clipboardFailed(tr("Unable to set Clipboard data"));
}
