#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "platform/win32/utf16_win32.h"

namespace {

std::atomic<bool>* g_Flag = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (g_Flag != nullptr) g_Flag->store(true);
      // Closing the console ends the process when the handler returns: give the session
      // the few seconds Windows allows to let go of the port and its work files.
      if (type == CTRL_CLOSE_EVENT) Sleep(4000);
      return TRUE;
    default:
      return FALSE;
  }
}

UINT g_ConsoleCodePage = 0;

void RestoreConsoleCodePage() {
  if (g_ConsoleCodePage != 0) SetConsoleOutputCP(g_ConsoleCodePage);
}

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

bool StdoutIsTerminal() {
  return IsConsole(STD_OUTPUT_HANDLE);
}

bool StdinIsTerminal() {
  return IsConsole(STD_INPUT_HANDLE);
}

void RaiseOnInterrupt(std::atomic<bool>& flag) {
  g_Flag = &flag;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int ReadInputChar(const std::atomic<bool>& interrupted) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return -1;
  const DWORD type = GetFileType(in);
  // A read from a pipe or a console cannot be called off: wait until there is something to
  // read, looking at the flag in between.
  for (;;) {
    if (interrupted) return -1;
    if (type == FILE_TYPE_PIPE) {
      DWORD available = 0;
      if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) return -1;  // closed
      if (available == 0) {
        Sleep(50);
        continue;
      }
    } else if (type == FILE_TYPE_CHAR) {
      if (WaitForSingleObject(in, 50) == WAIT_TIMEOUT) continue;
    }
    char c;
    DWORD n = 0;
    if (!ReadFile(in, &c, 1, &n, nullptr) || n == 0) return -1;
    return static_cast<unsigned char>(c);
  }
}

void RewindLines(int lines) {
  // The console does not take cursor escapes everywhere (older Windows, Wine): move the
  // cursor and blank the lines with the console's own calls.
  std::fflush(stdout);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(out, &info)) return;
  COORD top = info.dwCursorPosition;
  top.X = 0;
  top.Y = static_cast<SHORT>(top.Y > lines ? top.Y - lines : 0);
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y - top.Y);
  DWORD written = 0;
  FillConsoleOutputCharacterA(out, ' ', cells, top, &written);
  FillConsoleOutputAttribute(out, info.wAttributes, cells, top, &written);
  SetConsoleCursorPosition(out, top);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8FromWide(wide[i]));
  LocalFree(wide);
  return arguments;
}

void PrintUtf8ToConsole() {
  if (g_ConsoleCodePage != 0) return;
  const UINT before = GetConsoleOutputCP();
  // No console (output to a pipe, a program started without one): nothing to change.
  if (before == 0 || before == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  // The console goes on serving the shell after this program: give it back its code page.
  g_ConsoleCodePage = before;
  std::atexit(RestoreConsoleCodePage);
}
