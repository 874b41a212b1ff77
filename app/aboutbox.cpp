/*
 * Builds the fixed-size About dialog entirely from the layout returned by AboutBoxDesc(). A raised
 * white panel holds the product name, the drawn program icon and the version text, and an OK
 * button outside the panel accepts the dialog. Every position comes from a TRect in that
 * description, so moving a control means changing the description, not this code.
 */
#include "app/aboutbox.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "app/appearance.h"
#include "wizard/forms.h"

namespace {

// Copies a description rectangle field by field; x and y are the top-left corner relative to the
// parent widget.
QRect Rect(const TRect& r) {
  return QRect(r.x, r.y, r.width, r.height);
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  const TAboutBoxDesc& desc = AboutBoxDesc();
  setObjectName(QString::fromUtf8(desc.name));
  setWindowTitle(QString::fromUtf8(desc.caption));
  setFont(FormFont());
  setFixedSize(desc.clientWidth, desc.clientHeight);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setGeometry(Rect(desc.panel));
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(2);
  panel->setAutoFillBackground(true);
  // Only the panel's Window colour changes, and autoFillBackground makes the frame paint it. The
  // labels on the panel therefore sit on white while the dialog keeps its usual background.
  QPalette white = panel->palette();
  white.setColor(QPalette::Window, Qt::white);
  panel->setPalette(white);

  auto* productName = new QLabel(QString::fromUtf8(desc.productName), panel);
  productName->setObjectName(QStringLiteral("ProductName"));
  productName->setGeometry(Rect(desc.productNameRect));
  productName->setAlignment(Qt::AlignCenter);
  QFont big = FormFont();
  big.setPixelSize(desc.productNamePixels);
  productName->setFont(big);

  auto* icon = new QLabel(panel);
  icon->setObjectName(QStringLiteral("ProgramIcon"));
  icon->setGeometry(Rect(desc.icon));
  icon->setAlignment(Qt::AlignCenter);
  // The icon is rendered at the size of its own rectangle, so a different icon rectangle in the
  // description also changes the pixmap size.
  icon->setPixmap(ProgramIcon().pixmap(desc.icon.width, desc.icon.height));

  auto* version = new QLabel(QString::fromStdString(AboutVersionText()), panel);
  version->setObjectName(QStringLiteral("Version"));
  version->setGeometry(Rect(desc.versionRect));
  version->setAlignment(Qt::AlignCenter);

  auto* ok = new QPushButton(QString::fromUtf8(desc.okCaption), this);
  ok->setObjectName(QString::fromUtf8(desc.okName));
  ok->setGeometry(Rect(desc.okRect));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
