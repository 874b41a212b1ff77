#pragma once

#include "session/brevant.h"
#include "session/dispatcher.h"

class TMessageBoxes;

// Runs a session's publish steps on the GUI thread through the Qt event loop.
class TQtDispatcher final : public TDispatcher {
 public:
  void Post(std::function<void()> task) override;
  bool IsMainThread() const override;
};

// The simulated download's "Connect.." question as a message box. It runs inside the
// session's publish call, so the window must not destroy the session while it is open.
class TQtConnectPrompt final : public TConnectPrompt {
 public:
  explicit TQtConnectPrompt(TMessageBoxes& boxes) : m_Boxes(boxes) {}
  bool AskConnect() override;
  bool IsOpen() const { return m_OpenCount > 0; }

 private:
  TMessageBoxes& m_Boxes;
  int m_OpenCount = 0;
};
