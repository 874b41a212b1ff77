#pragma once

#include <atomic>

#include "session/brevant.h"

// The simulated download's "Connect.." question at the terminal. With --yes it answers OK
// without asking; otherwise it reads the answer from standard input (end of input, or an
// interrupt, answers Cancel).
class TTerminalPrompt final : public TConnectPrompt {
 public:
  TTerminalPrompt(bool answerYes, const std::atomic<bool>& interrupted)
      : m_Yes(answerYes), m_Interrupted(interrupted) {}
  bool AskConnect() override;

 private:
  bool m_Yes;
  const std::atomic<bool>& m_Interrupted;
};
