/*
 * Decides the wizard's steps for any face: a file's method from its suffix, the welcome page's
 * check of the file, the session class and its Init, and what each follow-up tick shows.
 * StartDownload creates and registers a session and hands it over only when Init succeeds. The
 * caller then reads it with ReadSession, whose view feeds TimeLeftText's estimate and
 * TSilenceWatch's hint, until the view says final.
 */
#include "wizard/wizard.h"

#include <cctype>

#include "platform/file_snapshot.h"
#include "platform/serial_port.h"
#include "wizard/methods.h"

// Example: "IMAGE.DL " has its last dot at 5, takes ".DL ", trims the blank and lowercases it to
// ".dl", kind 1; "dir.v2/file" has a '/' after its dot and gives 0.
int GetFileKind(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return FileKindUnsupported;
  // A dot that belongs to a directory name gives the file no suffix.
  if (fileName.find_first_of(R"(/\)", dot) != std::string_view::npos) return FileKindUnsupported;
  // Takes at most four characters from the dot, so ".bin2" is compared as ".bin".
  std::string suffix(fileName.substr(dot, 4));
  while (!suffix.empty() && static_cast<unsigned char>(suffix.back()) <= ' ') suffix.pop_back();
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const TTransferMethod& m : TransferMethods()) {
    if (suffix == m.suffix) return m.kind;
  }
  return FileKindUnsupported;
}

// The checks run in order: empty name, then readable regular file, then suffix; an unreadable file
// with a wrong suffix therefore gets the open error.
std::optional<TWizardMessage> CheckImageFile(const std::string& fileName) {
  using TIcon = TWizardMessage::TIcon;
  if (fileName.empty()) {
    return TWizardMessage{
        "You have to choose a file to download first!\n\nUse the 'Browse' button or 'Open' in "
        "the 'File' menu.",
        "File", TIcon::Information};
  }
  // Only a regular file the user may read, found out without blocking: a named pipe given as
  // the image must not freeze the window in its open.
  std::string reason;
  if (!ProbeRegularFile(fileName, &reason)) {
    return TWizardMessage{"Error on open file '" + fileName + "'\n\n" + reason, "Error",
                          TIcon::Error};
  }
  if (GetFileKind(fileName) == FileKindUnsupported) {
    return TWizardMessage{"Unsupported file type", "Error", TIcon::Error};
  }
  return std::nullopt;
}

std::string MakePortName(int portIndex) {
  return ComPortName(portIndex + 1);
}

std::string LineLabel(const TLineStatus_t& line) {
  if (line.device.empty()) return line.portName;
  // Example: port "COM2:" and device "COM7" give "COM2: = COM7"; a device equal to the port name,
  // or one without a port name, stands alone.
  if (line.portName.empty() || line.portName == line.device) return line.device;
  return line.portName + " = " + line.device;
}

std::unique_ptr<TBrevant> CreateSession(int fileKind, const TSessionContext& context,
                                        bool simulate) {
  const TTransferMethod* method = MethodOfKind(fileKind);
  // The kind is checked first, so even a simulation is refused for an unsupported file.
  if (method == nullptr) return nullptr;
  // Asked for the simulation: the base class's simulated download, for any kind.
  if (simulate) return std::make_unique<TBrevant>(context);
  return method->createSession(context);
}

TDownloadStart StartDownload(const std::string& fileName, const std::string& portName,
                             const TSessionContext& context, bool simulate) {
  TDownloadStart result;
  std::unique_ptr<TBrevant> session = CreateSession(GetFileKind(fileName), context, simulate);
  if (!session) {
    result.errorText = kUnsupportedSuffixText;
    result.failureKind = TFailureKind::Unsupported;
    return result;
  }
  // The session is registered before Init and cleared again when Init returns 0, its failure; on
  // success it stays registered and ownership moves to result.session.
  SetCurrentSession(session.get());
  if (session->Init(fileName, portName) == 0) {
    session->GetError(result.errorText, result.failureKind);
    result.line = session->GetLine();
    // The session is destroyed here, never started: nothing may reach it any more.
    SetCurrentSession(nullptr);
    return result;
  }
  result.session = std::move(session);
  return result;
}

TSessionView ReadSession(TBrevant& session) {
  // Must come first, because the line counts read below are the ones it has just published.
  session.PublishLineCounts();
  TSessionView view;
  view.state = session.GetState();
  view.status = StateText(view.state);
  switch (view.state) {
    case StateWaiting:
      view.page = TWizardPage::WaitForResponse;
      break;
    case StateDownloading:
      view.page = TWizardPage::Downloading;
      break;
    case StateOk:
      view.page = TWizardPage::Ok;
      break;
    case StateError:
      view.page = TWizardPage::Error;
      session.GetError(view.errorText, view.failureKind);
      break;
    case StateAborted:
      view.page = TWizardPage::Error;
      view.errorText = kAbortedText;
      view.failureKind = TFailureKind::Aborted;
      break;
    default:
      break;
  }
  session.CopyProgress(view.progress);
  view.line = session.GetLine();
  // ahead clamps a counter already past its end to 0. Example: toSend 10000, sent 4000, toReceive
  // 500, received 500 leave 6000 bytes.
  if (view.state == StateDownloading && view.line.toSend > 0) {
    // The line carries one way at a time: the box's answers take their time too.
    const auto ahead = [](uint64_t end, uint64_t now) { return end > now ? end - now : 0; };
    const uint64_t left = ahead(view.line.toSend, view.line.sent) +
                          ahead(view.line.toReceive, view.line.received);
    view.timeLeft = TimeLeftText(left, view.line.bytesPerSecond);
  }
  view.final = IsFinalState(view.state);
  return view;
}

// Rounds the seconds, then the minutes, upward: 6000 bytes at 96 B/s is 63 s, so 2 minutes, "about
// 2 min left"; 200000 bytes at 10 B/s is 20000 s, so 334 minutes, "about 5 h 34 min left".
std::string TimeLeftText(uint64_t bytesLeft, int32_t bytesPerSecond) {
  if (bytesPerSecond <= 0) return {};
  // Retries and the box's own pauses make the last bytes take longer than the estimate.
  if (bytesLeft == 0) return "almost done";
  const auto rate = static_cast<uint64_t>(bytesPerSecond);
  const uint64_t seconds = bytesLeft / rate + (bytesLeft % rate != 0 ? 1 : 0);
  if (seconds < 60) return "less than a minute left";
  const uint64_t minutes = seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
  if (minutes < 60) return "about " + std::to_string(minutes) + " min left";
  std::string text = "about " + std::to_string(minutes / 60) + " h";
  if (minutes % 60 != 0) text += " " + std::to_string(minutes % 60) + " min";
  return text + " left";
}

// The clock restarts whenever the state changes or a byte arrives, and watching stops when the
// session no longer listens (any other state, or no device known). True only after kQuiet with the
// same state and the same received count.
bool TSilenceWatch::Quiet(const TSessionView& view, TClock::time_point now) {
  const bool listening =
      (view.state == StateWaiting || view.state == StateDownloading) && !view.line.device.empty();
  if (!listening) {
    m_Watching = false;
    return false;
  }
  if (!m_Watching || view.state != m_State || view.line.received != m_Received) {
    m_Watching = true;
    m_State = view.state;
    m_Received = view.line.received;
    m_Since = now;
  }
  return now - m_Since >= kQuiet;
}
