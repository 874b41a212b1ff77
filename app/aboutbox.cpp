#include "app/aboutbox.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "app/appearance.h"
#include "brevant_version.h"

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("About"));
  setFont(FormFont());
  setFixedSize(322, 303);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setGeometry(16, 16, 289, 241);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(2);
  panel->setAutoFillBackground(true);
  QPalette white = panel->palette();
  white.setColor(QPalette::Window, Qt::white);
  panel->setPalette(white);

  auto* productName = new QLabel(QStringLiteral("Brevant"), panel);
  productName->setObjectName(QStringLiteral("ProductName"));
  productName->setGeometry(8, 63, 273, 37);
  productName->setAlignment(Qt::AlignCenter);
  QFont big = FormFont();
  big.setPixelSize(32);
  productName->setFont(big);

  auto* icon = new QLabel(panel);
  icon->setObjectName(QStringLiteral("ProgramIcon"));
  icon->setGeometry(126, 118, 32, 32);
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(ProgramIcon().pixmap(32, 32));

  auto* version = new QLabel(QStringLiteral("Version " BREVANT_VERSION), panel);
  version->setObjectName(QStringLiteral("Version"));
  version->setGeometry(8, 166, 273, 13);
  version->setAlignment(Qt::AlignCenter);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("OKButton"));
  ok->setGeometry(117, 266, 75, 25);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
