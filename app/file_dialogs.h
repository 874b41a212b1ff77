#pragma once

#include <QString>

class QFileDialog;

// The file the user confirmed in `dialog`, with the dialog's default suffix added when the
// name has none (Qt's own dialog does not always add it). Empty when nothing was chosen.
QString ChosenFile(const QFileDialog& dialog);
