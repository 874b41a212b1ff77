/*
 * Backs the download wizard. It classifies an image by its suffix, checks the chosen file, and
 * picks and initialises the session class for a file kind. It also turns a session's published
 * state into a page, a status and progress for the window. StartDownload registers the new session
 * as the current reporter before Init, so reports made during Init reach it, and clears the
 * registration when Init fails. ReadSession reads only published values, which belong to the main
 * thread.
 */
#include "session/wizard.h"

#include <cctype>

#include "dsmcc/dsmcc_sdl.h"
#include "platform/file_snapshot.h"
#include "zmdownload/zmodem_sdl.h"

int GetFileKind(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return FileKindUnsupported;
  // A dot that belongs to a directory name gives the file no suffix.
  if (fileName.find_first_of(R"(/\)", dot) != std::string_view::npos) return FileKindUnsupported;
  // Only four characters from the dot are taken, then trailing spaces and control characters are
  // trimmed and the case is folded: "a.dl " gives ".dl", "a.dlx" gives ".dlx" (unsupported), and
  // "a.binary" gives ".bin".
  std::string suffix(fileName.substr(dot, 4));
  while (!suffix.empty() && static_cast<unsigned char>(suffix.back()) <= ' ') suffix.pop_back();
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (suffix == ".dl") return FileKindDl;
  if (suffix == ".bin") return FileKindBin;
  return FileKindUnsupported;
}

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
  // Index 0 gives "COM1:".
  return "COM" + std::to_string(portIndex + 1) + ":";
}

std::unique_ptr<TBrevant> CreateSession(int fileKind, const TSessionContext& context,
                                        bool simulate) {
  // Any other kind gets no session, and StartDownload then reports the unsupported-suffix text.
  if (fileKind != FileKindDl && fileKind != FileKindBin) return nullptr;
  if (fileKind == FileKindDl && !simulate) return std::make_unique<TDsmccSDl>(context);
  if (fileKind == FileKindBin && !simulate) return std::make_unique<TZModemSDl>(context);
  // Asked for the simulation: the base class's simulated download, for either kind.
  return std::make_unique<TBrevant>(context);
}

TDownloadStart StartDownload(const std::string& fileName, const std::string& portName,
                             const TSessionContext& context, bool simulate) {
  TDownloadStart result;
  std::unique_ptr<TBrevant> session = CreateSession(GetFileKind(fileName), context, simulate);
  if (!session) {
    result.errorText = kUnsupportedSuffixText;
    return result;
  }
  SetCurrentSession(session.get());
  // Zero means Init failed. The text read here is the published one, which a failure during Init
  // fills, because on the main thread Synchronize runs Publish at once.
  if (session->Init(fileName, portName) == 0) {
    session->GetError(result.errorText);
    // The session is destroyed here, never started: nothing may reach it any more.
    SetCurrentSession(nullptr);
    return result;
  }
  result.session = std::move(session);
  return result;
}

TSessionView ReadSession(const TBrevant& session) {
  TSessionView view;
  view.state = session.GetState();
  view.status = StateText(view.state);
  // Config and Init keep the default page; an abort shows the error page with the fixed aborted
  // text, not the session's error text.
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
      session.GetError(view.errorText);
      break;
    case StateAborted:
      view.page = TWizardPage::Error;
      view.errorText = kAbortedText;
      break;
    default:
      break;
  }
  session.CopyProgress(view.progress);
  view.final = IsFinalState(view.state);
  return view;
}
