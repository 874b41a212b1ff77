// brevant.exe: the window on Windows, drawn with Windows' own controls.

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdio>

#include "app/win32/mainform_win32.h"
#include "brevant_version.h"
#include "platform/console.h"
#include "wizard/start_options.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  // The controls of common controls 6 (the manifest asks for them): progress bars, the
  // status bar, tool tips.
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES;
  InitCommonControlsEx(&controls);

  // An image named on the command line (the Explorer's "open" of a .dl or .bin) is
  // preselected; nothing starts by itself.
  const TStartOptions options = ParseStartArguments(ProgramArguments(0, nullptr));
  // --help and --version answer without a window, on the console the program was started
  // from (a window program has none of its own) or where its output is sent.
  if (options.help || options.version) {
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_UNKNOWN &&
        AttachConsole(ATTACH_PARENT_PROCESS)) {
      std::freopen("CONOUT$", "w", stdout);
    }
    if (options.help) {
      PrintStartUsage();
    } else {
      std::printf("brevant %s\n", BREVANT_VERSION);
    }
    std::fflush(stdout);
    return 0;
  }

  // The main window reads the settings, creates the log hidden, and runs until it closes.
  TWin32MainForm mainForm(instance, options);
  return mainForm.Run(show);
}
