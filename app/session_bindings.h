#pragma once

#include "session/dispatcher.h"

// Runs a session's publish steps on the GUI thread through the Qt event loop.
class TQtDispatcher final : public TDispatcher {
 public:
  void Post(std::function<void()> task) override;
  bool IsMainThread() const override;
};
