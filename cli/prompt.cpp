#include "cli/prompt.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>

bool TTerminalPrompt::AskConnect() {
  if (m_Yes) return true;
  for (;;) {
    std::fprintf(stderr, "Connect..: Click OK to simulate connecting mains connector [OK/Cancel] ");
    std::fflush(stderr);
    std::string answer;
    for (;;) {
      char c;
      const ssize_t n = read(0, &c, 1);
      if (n < 0 && errno == EINTR && !m_Interrupted) continue;
      if (n <= 0) {
        std::fprintf(stderr, "\n");
        return false;
      }
      if (c == '\n') {
        // An answer that came from a pipe was not echoed: end the question's line.
        if (isatty(STDIN_FILENO) == 0) std::fprintf(stderr, "%s\n", answer.c_str());
        break;
      }
      answer += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back())))
      answer.pop_back();
    if (answer.empty() || answer == "ok" || answer == "o" || answer == "y" || answer == "yes")
      return true;
    if (answer == "cancel" || answer == "c" || answer == "n" || answer == "no") return false;
  }
}
