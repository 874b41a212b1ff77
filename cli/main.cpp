// brevant-cli: the download wizard without a window, for scripts and production lines.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "settings/settings.h"
#include "cli/follow.h"
#include "cli/options.h"
#include "cli/prompt.h"
#include "cli/session_view.h"
#include "cli/signals.h"
#include "platform/console.h"
#include "session/dispatcher.h"
#include "session/log_ring.h"
#include "wizard/wizard.h"

namespace {

enum : int { ExitOk = 0, ExitDownloadError = 1, ExitUsage = 2, ExitInterrupted = 130 };

constexpr int kTickMs = 200;

// The port the window would use: the one remembered in the settings, else COM1:.
std::string ChoosePortName(const TCliOptions& options, const TSettings& settings) {
  if (!options.device.empty()) return options.device;
  if (options.port) return "COM" + std::to_string(*options.port) + ":";
  if (const auto stored = settings.Port()) return MakePortName(ClampPortIndex(*stored));
  return MakePortName(0);
}

void RememberRecentFile(TSettings& settings, const std::string& image) {
  std::error_code ec;
  const std::string full = std::filesystem::absolute(image, ec).string();
  std::vector<std::string> recent = settings.RecentFiles();
  AddRecentFile(recent, ec ? image : full);
  settings.StoreRecentFiles(recent);
}

}  // namespace

int main(int argc, char** argv) {
  // 1. The options.
  TCliOptions options;
  std::string usageError;
  switch (ParseOptions(argc, argv, options, usageError)) {
    case TParseResult::Help:
      PrintHelp();
      return ExitOk;
    case TParseResult::Version:
      std::printf("brevant-cli 1.2\n");
      return ExitOk;
    case TParseResult::Usage:
      std::fprintf(stderr, "brevant-cli: %s\nTry 'brevant-cli --help'.\n", usageError.c_str());
      return ExitUsage;
    case TParseResult::Run:
      break;
  }

  // 2. The settings: the devices behind COM1:..COM4: and the port used last.
  TSettings settings;
  settings.ApplyPortDevices();

  // 3. The file, checked as the welcome page checks it.
  if (const auto message = CheckImageFile(options.image)) {
    std::fprintf(stderr, "%s\n", message->text.c_str());
    return ExitUsage;
  }

  // 4. The session: class by suffix, registered, initialised.
  InstallInterruptHandlers();
  TQueueDispatcher dispatcher;
  TLogRing log;
  TTerminalPrompt prompt(options.yes, g_Interrupted);
  TSessionDisplay display(StdoutIsTerminal(), options.quiet);
  auto showLog = [&](bool always) {
    log.Drain([&](std::string_view line) {
      if (options.verbose || (always && !options.quiet)) display.Log(line);
    });
  };

  const std::string portName = ChoosePortName(options, settings);
  TDownloadStart start =
      StartDownload(options.image, portName, {&dispatcher, &prompt, &log}, options.simulate);
  // What happened and what to do, above the error text, which stays the last line.
  auto explain = [&](const std::string& errorText, const TLineStatus_t& line) {
    if (options.quiet) return;
    const TFailureHelp help = DescribeFailure(errorText, line, TFace::CommandLine);
    if (!help.reason.empty()) std::fprintf(stderr, "%s\n", help.reason.c_str());
    std::fprintf(stderr, "%s\n", help.advice.c_str());
  };
  if (!start.session) {
    showLog(true);  // the reason the port or the file could not be opened
    SetCurrentSession(nullptr);
    explain(start.errorText, start.line);
    std::fprintf(stderr, "%s\n", start.errorText.c_str());
    return g_Interrupted ? ExitInterrupted : ExitDownloadError;
  }
  RememberRecentFile(settings, options.image);
  std::unique_ptr<TBrevant> session = std::move(start.session);
  session->Start();

  // 5. Follow it, showing it every 200 ms, until it reaches a final state or the user stops it.
  TSessionView view;
  TSilenceWatch silence;
  bool hinted = false;
  const TFollowEnd end =
      FollowSession(dispatcher, *session, g_Interrupted, kTickMs, [&](const TSessionView& now) {
        showLog(false);
        view = now;
        // Once per silence: the session itself keeps waiting as long as it takes.
        const bool quiet = silence.Quiet(view, TSilenceWatch::TClock::now());
        if (quiet && !hinted && !options.quiet) {
          display.Log("No answer yet on " + view.line.device +
                      ": check the cable, the port, and that the box was plugged in after the "
                      "download started.");
        }
        hinted = quiet;
        display.Show(view);
      });
  if (end == TFollowEnd::Interrupted) {
    session->Abort();
    view = ReadSession(*session);
    session.reset();  // closes the port, removes work files
    SetCurrentSession(nullptr);
    showLog(false);
    display.Show(view);
    display.Finish();
    std::fprintf(stderr, "%s\n", kAbortedText);
    return ExitInterrupted;
  }

  // 6. The result.
  session.reset();
  SetCurrentSession(nullptr);
  showLog(false);
  display.Finish();
  if (view.state == StateOk) {
    if (options.quiet) std::printf("%s\n", view.status.c_str());
    return ExitOk;
  }
  explain(view.errorText, view.line);
  std::fprintf(stderr, "%s\n", view.errorText.c_str());
  return ExitDownloadError;
}
