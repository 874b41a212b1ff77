#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "session/brevant.h"
#include "wizard/failure_help.h"

// The download wizard's decisions, shared by the window and the command line so that the
// two faces never drift apart.

// A file of no method (see wizard/methods.h for the kinds of the methods).
inline constexpr int FileKindUnsupported = 0;

// The method's kind by the file's suffix: case-insensitive, on at most four characters from
// the last dot, trailing blanks and control characters removed: "IMAGE.DL" is 1,
// "image.bin2" 2, "image.dlx" 0.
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
// "COM2: = /dev/ttyUSB0": the port name and the device it stands for, for the pages that
// follow a download; a device named directly stands alone.
std::string LineLabel(const TLineStatus_t& line);

// The session for a file kind: the DSM-CC or ZModem method, or the base class's simulated
// download when `simulate` is set. Null for an unsupported kind.
std::unique_ptr<TBrevant> CreateSession(int fileKind, const TSessionContext& context,
                                        bool simulate);

// The start of a download: choose the class, register it as the current session, Init.
struct TDownloadStart {
  std::unique_ptr<TBrevant> session;  // set when Init succeeded; the caller then Starts it
  std::string errorText;              // what the error page shows otherwise
  TFailureKind failureKind = TFailureKind::None;  // and the kind of that failure
  TLineStatus_t line;                 // and what the failed session knew of its line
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
  TFailureKind failureKind = TFailureKind::None;  // and what kind of failure it tells of
  TSDLProgress_t progress[3];
  TLineStatus_t line;
  std::string timeLeft;  // while downloading, when the line's rate and the bytes are known
  bool final = false;    // the session can be destroyed now
};
// Takes over the line's byte counts first (PublishLineCounts), then reads what is published.
TSessionView ReadSession(TBrevant& session);

// "about 12 min left" for the bytes still to go at the line's rate; empty when the rate is
// not known.
std::string TimeLeftText(uint64_t bytesLeft, int32_t bytesPerSecond);

// Notices a box that has said nothing for a while, so the technician gets a hint while the
// session keeps waiting as long as it takes.
class TSilenceWatch {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kQuiet{30};

  // At every look at the session: true once the session has waited for, or downloaded
  // from, the box for kQuiet without a byte coming in.
  bool Quiet(const TSessionView& view, TClock::time_point now);

 private:
  bool m_Watching = false;
  uint8_t m_State = StateConfig;
  uint64_t m_Received = 0;
  TClock::time_point m_Since;
};
inline constexpr const char* kAbortedText = "Download aborted by user!";
inline constexpr const char* kUnsupportedSuffixText = "Unsupported file suffix.";
