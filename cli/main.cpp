// brevant-cli: the download wizard without a window, for scripts and production lines.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "brevant_version.h"
#include "cli/box_displays.h"
#include "cli/downloads.h"
#include "cli/image_info.h"
#include "cli/options.h"
#include "cli/prompt.h"
#include "cli/signals.h"
#include "platform/console.h"
#include "platform/file_names.h"
#include "session/dispatcher.h"
#include "settings/settings.h"
#include "wizard/wizard.h"

namespace {

enum : int { ExitOk = 0, ExitDownloadError = 1, ExitUsage = 2, ExitInterrupted = 130 };

constexpr int kTickMs = 200;

// The port the window would use: the one remembered in the settings, else COM1:.
std::string RememberedPortName(const TSettings& settings) {
  if (const auto stored = settings.Port()) return MakePortName(ClampPortIndex(*stored));
  return MakePortName(0);
}

void RememberRecentFile(TSettings& settings, const std::string& image) {
  std::error_code ec;
  const std::string full = NameFromPath(std::filesystem::absolute(PathFromName(image), ec));
  std::vector<std::string> recent = settings.RecentFiles();
  AddRecentFile(recent, ec ? image : full);
  settings.StoreRecentFiles(recent);
}

std::unique_ptr<TBoxesDisplay> MakeDisplay(const TCliOptions& options, std::size_t boxes) {
  if (options.json) return std::make_unique<TJsonBoxesDisplay>(options.verbose, kTickMs);
  if (boxes == 1) {
    return std::make_unique<TSingleBoxDisplay>(StdoutIsTerminal(), options.quiet, options.verbose);
  }
  return std::make_unique<TManyBoxesDisplay>(StdoutIsTerminal(), options.quiet, options.verbose);
}

}  // namespace

int main(int argc, char** argv) {
  // 1. The options, and names outside the ANSI code page on a Windows console.
  PrintUtf8ToConsole();
  std::vector<std::string> arguments = ProgramArguments(argc, argv);
  std::vector<char*> argumentPointers;
  for (std::string& a : arguments) argumentPointers.push_back(a.data());
  argumentPointers.push_back(nullptr);
  TCliOptions options;
  std::string usageError;
  switch (ParseOptions(static_cast<int>(arguments.size()), argumentPointers.data(), options,
                       usageError)) {
    case TParseResult::Help:
      PrintHelp();
      return ExitOk;
    case TParseResult::Version:
      std::printf("brevant-cli %s\n", BREVANT_VERSION);
      return ExitOk;
    case TParseResult::Usage:
      std::fprintf(stderr, "brevant-cli: %s\nTry 'brevant-cli --help'.\n", usageError.c_str());
      return ExitUsage;
    case TParseResult::Run:
      break;
  }

  // 2. The file, checked as the welcome page checks it.
  if (const auto message = CheckImageFile(options.image)) {
    std::fprintf(stderr, "%s\n", message->text.c_str());
    return ExitUsage;
  }
  if (options.info) return PrintImageInfo(options.image, options.json) ? ExitOk : ExitDownloadError;

  // 3. The settings: the devices behind COM1:..COM4: and the port used last.
  TSettings settings;
  settings.ApplyPortDevices();
  std::vector<TBoxRun> boxes;
  if (options.lines.empty()) options.lines.push_back(RememberedPortName(settings));
  for (const std::string& line : options.lines) boxes.emplace_back(line);

  // 4. A session on every line: class by suffix, registered, initialised, started.
  InstallInterruptHandlers();
  TQueueDispatcher dispatcher;
  TTerminalPrompt prompt(options.yes, g_Interrupted);
  const std::unique_ptr<TBoxesDisplay> display = MakeDisplay(options, boxes.size());
  StartBoxes(boxes, options.image, dispatcher, &prompt, options.simulate, *display);
  if (std::any_of(boxes.begin(), boxes.end(),
                  [](const TBoxRun& b) { return b.session != nullptr; })) {
    RememberRecentFile(settings, options.image);
  }

  // 5. Follow them, showing them every 200 ms, until each reaches a final state or the user
  // stops them all.
  FollowBoxes(dispatcher, boxes, g_Interrupted, kTickMs, *display);

  // 6. The result: 0 only when every box has its image.
  const auto any = [&](int exit) {
    return std::any_of(boxes.begin(), boxes.end(),
                       [&](const TBoxRun& b) { return b.exit == exit; });
  };
  if (any(ExitInterrupted)) return ExitInterrupted;
  if (any(ExitDownloadError)) return g_Interrupted ? ExitInterrupted : ExitDownloadError;
  return ExitOk;
}
