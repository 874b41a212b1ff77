#include <QApplication>
#include <QStringList>
#include <cstdio>

#include "app/aboutbox.h"
#include "app/appearance.h"
#include "app/logform.h"
#include "app/mainform.h"
#include "app/message_boxes.h"
#include "brevant_version.h"
#include "wizard/start_options.h"

int main(int argc, char* argv[]) {
  // --help and --version need no window, nor a display to open one on.
  const TStartOptions asked = ParseStartArguments(std::vector<std::string>(argv, argv + argc));
  if (asked.help) {
    PrintStartUsage();
    return 0;
  }
  if (asked.version) {
    std::printf("brevant %s\n", BREVANT_VERSION);
    return 0;
  }

  // The application object; its title is also the window caption.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Brevant Server"));
  QApplication::setOrganizationName(QStringLiteral("Kestrune"));
  QApplication::setWindowIcon(ProgramIcon());
  // Wayland takes a window's icon and name from the installed desktop entry of this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("brevant"));
  QApplication::setFont(FormFont());

  // An image named on the command line is preselected; nothing starts by itself.
  const TStartOptions options = ParseStartArguments(std::vector<std::string>(argv, argv + argc));

  // The forms: the main window first, then the About box and the log, both hidden.
  TQtMessageBoxes boxes;
  TMainForm mainForm(boxes, options);
  boxes.SetParent(&mainForm);
  TAboutBox aboutBox;
  aboutBox.setAttribute(Qt::WA_QuitOnClose, false);
  TQtMessageBoxes logBoxes;
  TLog log(logBoxes);
  logBoxes.SetParent(&log);
  mainForm.SetForms(&aboutBox, &log);
  mainForm.show();

  // Runs until the main window closes.
  const int result = QApplication::exec();
  mainForm.SetForms(nullptr, nullptr);
  return result;
}
