/*
 * Every kind of box goes through Ask, which builds one modal QMessageBox with the kind's fixed
 * icon, buttons and default button, then returns the button pressed. The two-answer kinds turn
 * that button into a bool.
 */
#include "app/message_boxes.h"

#include <QMessageBox>

namespace {

// exec blocks until the box is dismissed, and its int result is the StandardButton that closed it.
QMessageBox::StandardButton Ask(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                const QString& caption, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton) {
  QMessageBox box(icon, caption, text, buttons, parent);
  box.setDefaultButton(defaultButton);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void TQtMessageBoxes::Information(const QString& text, const QString& caption) {
  Ask(m_Parent, QMessageBox::Information, text, caption, QMessageBox::Ok, QMessageBox::Ok);
}

void TQtMessageBoxes::Error(const QString& text, const QString& caption) {
  Ask(m_Parent, QMessageBox::Critical, text, caption, QMessageBox::Ok, QMessageBox::Ok);
}

bool TQtMessageBoxes::Question(const QString& text, const QString& caption) {
  // Any result other than Yes, including a box closed some other way, counts as No.
  return Ask(m_Parent, QMessageBox::Warning, text, caption, QMessageBox::Yes | QMessageBox::No,
             QMessageBox::Yes) == QMessageBox::Yes;
}

bool TQtMessageBoxes::OkCancel(const QString& text, const QString& caption) {
  return Ask(m_Parent, QMessageBox::NoIcon, text, caption, QMessageBox::Ok | QMessageBox::Cancel,
             QMessageBox::Ok) == QMessageBox::Ok;
}
