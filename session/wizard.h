#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "session/brevant.h"

// The download wizard's decisions, shared by the window and the command line so that the
// two faces never drift apart.

enum TFileKind : int {
  FileKindUnsupported = 0,
  FileKindDl = 1,   // DSM-CC download over the datagram link
  FileKindBin = 2,  // partitions sent as ZModem files
};

// Case-insensitive, on at most four characters from the last dot, trailing blanks and
// control characters removed: "IMAGE.DL" is 1, "image.bin2" 2, "image.dlx" 0.
int GetFileKind(std::string_view fileName);

struct TWizardMessage {
  enum class TIcon { Information, Error };
  std::string text;
  std::string caption;
  TIcon icon;
};

// The welcome page's check of the chosen file; nothing when the download may go on.
std::optional<TWizardMessage> CheckImageFile(const std::string& fileName);

// "COM" + (item index + 1) + ":"; index -1 (no item selected) gives COM0:.
std::string MakePortName(int portIndex);

// The session for a file kind: the DSM-CC or ZModem method, or the base class's simulated
// download when `simulate` is set. Null for an unsupported kind.
std::unique_ptr<TBrevant> CreateSession(int fileKind, const TSessionContext& context,
                                        bool simulate);

// The start of a download: choose the class, register it as the current session, Init.
struct TDownloadStart {
  std::unique_ptr<TBrevant> session;  // set when Init succeeded; the caller then Starts it
  std::string errorText;              // what the error page shows otherwise
};
TDownloadStart StartDownload(const std::string& fileName, const std::string& portName,
                             const TSessionContext& context, bool simulate);

// The page that shows a session state.
enum class TWizardPage {
  Welcome,
  PortConfig,
  Disconnect,
  Init,
  WaitForResponse,
  Downloading,
  Ok,
  Error,
};

// What one tick of the 200 ms follow-up shows.
struct TSessionView {
  uint8_t state = StateConfig;
  std::optional<TWizardPage> page;  // nothing: the page stays as it is
  std::string status;               // the status line
  std::string errorText;            // the error page's text, for StateError and StateAborted
  TSDLProgress_t progress[3];
  bool final = false;  // the session can be destroyed now
};
TSessionView ReadSession(const TBrevant& session);

inline constexpr const char* kAbortedText = "Download aborted by user!";
inline constexpr const char* kUnsupportedSuffixText = "Unsupported file suffix.";
