#pragma once

#include <QString>

class QWidget;

// Every message box of the window goes through here, so that tests can answer them without
// a modal box. Texts and captions are the caller's; icons and buttons are fixed per kind.
class TMessageBoxes {
 public:
  virtual ~TMessageBoxes() = default;
  // Information icon, OK.
  virtual void Information(const QString& text, const QString& caption) = 0;
  // Error icon, OK.
  virtual void Error(const QString& text, const QString& caption) = 0;
  // Exclamation icon, Yes and No; true for Yes.
  virtual bool Question(const QString& text, const QString& caption) = 0;
  // No icon, OK and Cancel; true for OK.
  virtual bool OkCancel(const QString& text, const QString& caption) = 0;
};

// The real boxes: modal QMessageBoxes over `parent` (may be null).
class TQtMessageBoxes final : public TMessageBoxes {
 public:
  explicit TQtMessageBoxes(QWidget* parent = nullptr) : m_Parent(parent) {}
  void SetParent(QWidget* parent) { m_Parent = parent; }

  void Information(const QString& text, const QString& caption) override;
  void Error(const QString& text, const QString& caption) override;
  bool Question(const QString& text, const QString& caption) override;
  bool OkCancel(const QString& text, const QString& caption) override;

 private:
  QWidget* m_Parent;
};
