/*
 * Shows the built-in face picture as a label and draws key presses over it, by inverting a
 * remembered region after each normal paint.
 */
#include "face_view.h"

#include <QPainter>
#include <QPixmap>

#include "face_picture.h"

CFaceView::CFaceView(QWidget *parent) : QLabel(parent) {
  setPixmap(FacePicture());
  setFixedSize(kWidth, kHeight);
  setContentsMargins(0, 0, 0, 0);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void CFaceView::invert(const QRegion &region) {
  // Exclusive or toggles the region, so parts shared by two overlapping regions cancel out.
  m_inverted ^= region;
  update(region.boundingRect());
}

void CFaceView::paintEvent(QPaintEvent *event) {
  QLabel::paintEvent(event);
  if (m_inverted.isEmpty()) return;
  QPainter p(this);
  p.setClipRegion(m_inverted);
  p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  p.fillRect(rect(), Qt::white);
}

QPixmap FacePicture() {
  QPixmap face;
  face.loadFromData(kFacePng, kFacePngSize, "PNG");
  return face;
}
