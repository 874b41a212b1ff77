#include "cli/prompt.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "platform/console.h"

bool TTerminalPrompt::AskConnect() {
  if (m_Yes) return true;
  for (;;) {
    std::fprintf(stderr, "Connect..: Click OK to simulate connecting mains connector [OK/Cancel] ");
    std::fflush(stderr);
    std::string answer;
    for (;;) {
      const int c = ReadInputChar(m_Interrupted);
      if (c < 0) {
        std::fprintf(stderr, "\n");
        return false;
      }
      if (c == '\r') continue;  // a console that ends its lines with CR LF
      if (c == '\n') {
        // An answer that came from a pipe was not echoed: end the question's line.
        if (!StdinIsTerminal()) std::fprintf(stderr, "%s\n", answer.c_str());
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
