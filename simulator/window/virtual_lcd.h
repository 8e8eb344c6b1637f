// The calculator's LCD drawn segment by segment from LcdMemory.
#pragma once

#include <QBrush>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <cstdint>
#include <functional>
#include <memory>

#include "lcd_layout.h"
#include "lcd_shapes.h"

class CVirtualLCD : public QLabel {
  Q_OBJECT

 public:
  // Fills the image with LcdMemory's rows, read under the application lock.
  using LcdReader = std::function<void(LcdImage &rows)>;

  explicit CVirtualLCD(LcdReader reader, QWidget *parent = nullptr);
  ~CVirtualLCD() override;

  // Redraws both images from LcdMemory and shows the small one.
  void Redraw();
  // Puts the large image on the clipboard.
  void CopyToClipboard();

  const QImage &largeImage() const { return m_largeImage; }
  // Paints of the LCD window so far.
  int paintCount() const { return m_paintCount; }
  const QImage &smallImage() const { return m_smallImage; }

  // The background colour, 0x00BBGGRR = 11786184 as a Windows colour value.
  static constexpr QRgb kBackground = qRgb(200, 215, 179);

 signals:
  // A clipboard step failed; the text is the message shown to the user.
  void clipboardFailed(const QString &message);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  void drawImages();

  LcdReader m_reader;
  QImage m_largeImage;
  std::unique_ptr<QPainter> m_largeContext;
  QBrush m_segmentBrush;
  QBrush m_backgroundBrush;
  std::unique_ptr<QPainter> m_smallContext;
  QImage m_smallImage;
  bool m_painting = false;
  int m_paintCount = 0;
};
