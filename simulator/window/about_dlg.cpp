/*
 * Builds the whole about box in its constructor: an icon beside three lines of text, with an OK
 * button below that accepts the dialog. Each widget has the dialog as parent, so Qt deletes them
 * with it.
 */
#include "about_dlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget *parent) : QDialog(parent) {
  setWindowTitle(tr("About Tallix Fincraft"));
  auto *grid = new QGridLayout(this);
  auto *icon = new QLabel(this);
  icon->setPixmap(windowIcon().pixmap(32, 32));
  grid->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
  grid->addWidget(new QLabel(tr("PC version of the Tallix calcualtor"), this), 0, 1);
  grid->addWidget(new QLabel(tr("Copyright (C) Orvane. All rights reserved."), this), 1, 1);
  auto *version = new QLabel(tr("Ver Info"), this);
  // The object name lets findChild locate this label.
  version->setObjectName(QStringLiteral("VerInfo"));
  grid->addWidget(version, 2, 1);
  auto *ok = new QPushButton(tr("OK"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  grid->addWidget(ok, 3, 1, Qt::AlignRight);
}
