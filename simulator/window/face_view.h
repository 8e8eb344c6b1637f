// The calculator face picture. It takes no mouse input of its own, so
// presses reach the dialog; a pressed key is shown by inverting its shape.
#pragma once

#include <QLabel>
#include <QRegion>

class CFaceView : public QLabel {
 public:
  explicit CFaceView(QWidget *parent = nullptr);

  // Inverts the pixels of the region on screen; inverting the same region
  // again restores them. The picture itself is never changed.
  void invert(const QRegion &region);
  const QRegion &invertedRegion() const { return m_inverted; }

  static constexpr int kWidth = 426;
  static constexpr int kHeight = 821;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QRegion m_inverted;
};

// The face picture built into the program.
QPixmap FacePicture();
