/*
 * Ctrl-C and SIGTERM reach the program through one global pointer to the caller's flag.
 * ReadInputChar gives up a waiting read once that flag is up. Lines are redrawn with ANSI escape
 * sequences.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/console.h"

namespace {

std::atomic<bool>* g_Flag = nullptr;

void OnInterrupt(int) {
  if (g_Flag != nullptr) g_Flag->store(true);
}

}  // namespace

bool StdoutIsTerminal() {
  return isatty(STDOUT_FILENO) != 0;
}

bool StdinIsTerminal() {
  return isatty(STDIN_FILENO) != 0;
}

void RaiseOnInterrupt(std::atomic<bool>& flag) {
  g_Flag = &flag;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // Without SA_RESTART, a blocked read returns EINTR.
  sa.sa_flags = 0;  // no SA_RESTART: a read that waits for the user returns at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int ReadInputChar(const std::atomic<bool>& interrupted) {
  for (;;) {
    char c;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    // Retries an interrupted read only while the flag is still down.
    if (n < 0 && errno == EINTR && !interrupted) continue;
    if (n <= 0) return -1;
    return static_cast<unsigned char>(c);
  }
}

void RewindLines(int lines) {
  // ESC[nF goes to the start of the line n lines up, and ESC[J clears to the end of the screen.
  std::printf("\x1b[%dF\x1b[J", lines);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// A terminal here takes the bytes as they are.
void PrintUtf8ToConsole() {}
