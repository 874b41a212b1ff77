#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// Product name, version and program icon; shown modally from the Help menu.
class TAboutBox final : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutBox(QWidget* parent = nullptr);
};
