#include "app/aboutbox.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "app/appearance.h"
#include "wizard/forms.h"

namespace {

QRect Rect(const TRect& r) {
  return QRect(r.x, r.y, r.width, r.height);
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  const TAboutBoxSpec& spec = AboutBoxSpec();
  setObjectName(QString::fromUtf8(spec.name));
  setWindowTitle(QString::fromUtf8(spec.caption));
  setFont(FormFont());
  setFixedSize(spec.clientWidth, spec.clientHeight);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setGeometry(Rect(spec.panel));
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(2);
  panel->setAutoFillBackground(true);
  QPalette white = panel->palette();
  white.setColor(QPalette::Window, Qt::white);
  panel->setPalette(white);

  auto* productName = new QLabel(QString::fromUtf8(spec.productName), panel);
  productName->setObjectName(QStringLiteral("ProductName"));
  productName->setGeometry(Rect(spec.productNameRect));
  productName->setAlignment(Qt::AlignCenter);
  QFont big = FormFont();
  big.setPixelSize(spec.productNamePixels);
  productName->setFont(big);

  auto* icon = new QLabel(panel);
  icon->setObjectName(QStringLiteral("ProgramIcon"));
  icon->setGeometry(Rect(spec.icon));
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(ProgramIcon().pixmap(spec.icon.width, spec.icon.height));

  auto* version = new QLabel(QString::fromStdString(AboutVersionText()), panel);
  version->setObjectName(QStringLiteral("Version"));
  version->setGeometry(Rect(spec.versionRect));
  version->setAlignment(Qt::AlignCenter);

  auto* ok = new QPushButton(QString::fromUtf8(spec.okCaption), this);
  ok->setObjectName(QString::fromUtf8(spec.okName));
  ok->setGeometry(Rect(spec.okRect));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
