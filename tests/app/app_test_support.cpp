#include "tests/app/app_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>

QApplication& TestApp() {
  static QApplication* app = [] {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QSettings fixes its location at first use, so this comes before anything else. The
    // directory goes when the test program ends.
    static QTemporaryDir config(QDir::tempPath() + QStringLiteral("/brevant-app-test-XXXXXX"));
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

void ClearSettings() {
  QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kestrune"),
                  QStringLiteral("Brevant Server"));
  store.clear();
  store.sync();
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  QTimer wake;  // the loop wakes at least this often to look at `done` and the clock
  wake.start(20);
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}
