#pragma once

#include <QApplication>
#include <QString>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/message_boxes.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

// One QApplication for the test program, on the offscreen platform, with the per-user
// settings in a fresh directory of its own so that no test touches the user's real ones.
QApplication& TestApp();
// Runs the event loop until `done` holds (true) or `ms` have passed (false). Unlike
// QTest::qWaitFor it does not sleep between rounds, so each of a session's publish calls
// runs as soon as it is posted, as in the program's own loop.
bool WaitUntil(const std::function<bool()>& done, int ms);
// Empties the window's settings store.
void ClearSettings();

// Message boxes answered by the test: every call is recorded.
class TScriptedBoxes final : public TMessageBoxes {
 public:
  struct TCall {
    std::string kind;  // "Information", "Error", "Question" or "OkCancel"
    QString text;
    QString caption;
  };

  void Information(const QString& text, const QString& caption) override {
    calls.push_back({"Information", text, caption});
  }
  void Error(const QString& text, const QString& caption) override {
    calls.push_back({"Error", text, caption});
  }
  bool Question(const QString& text, const QString& caption) override {
    calls.push_back({"Question", text, caption});
    return questionAnswer;
  }
  bool OkCancel(const QString& text, const QString& caption) override {
    calls.push_back({"OkCancel", text, caption});
    return onOkCancel();
  }

  std::vector<TCall> calls;
  bool questionAnswer = false;
  std::function<bool()> onOkCancel = [] { return true; };
};
