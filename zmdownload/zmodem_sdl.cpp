#include "zmdownload/zmodem_sdl.h"

#include <filesystem>

#include "platform/file_names.h"
#include "zmdownload/image_split.h"
#include "zmdownload/request_dialogue.h"
#include "zmdownload/zmodem_engine_link.h"

namespace {

constexpr int kLineBaud = 19200;

// What the ZModem files of a download put on the line per image byte: escapes, subpacket
// framing and CRCs, headers, the partition header files. Measured against the box
// emulator: 1.065 for an image of one repeated byte, 1.084 for random bytes.
constexpr double kLineBytesPerImageByte = 1.075;

const char* const kErrorTexts[] = {
    "Unspecified error", "No error",     "Time out",        "Out of memory",
    "Connection lost",   "Server error", "Partition error",
};

}  // namespace

const char* ZdlErrorText(int32_t code) {
  return code >= 0 && code <= ZdlPartitionError ? kErrorTexts[code] : nullptr;
}

// The split reports through the session's own Fail and progress channels.
class TZModemSDl::TSplitHostAdapter final : public TSplitHost {
 public:
  explicit TSplitHostAdapter(TZModemSDl& session) : m_Session(session) {}
  void Fail(const std::string& text) override { m_Session.Fail(text); }
  void SetProgress(int channel, int32_t pos, int32_t max, const std::string& title) override {
    m_Session.SetProgress(channel, pos, max, title);
  }
  bool TerminateRequested() const override { return m_Session.TerminateRequested(); }

 private:
  TZModemSDl& m_Session;
};

TZModemSDl::TZModemSDl(const TSessionContext& context, TLinkFactory makeLink)
    : TBrevant(context), m_MakeLink(std::move(makeLink)) {}

TZModemSDl::~TZModemSDl() {
  // The worker uses the dialogue, the work files and the port: it goes first.
  StopWorker();
  m_Dialogue.reset();
  m_WorkDir.Remove();
  m_Link.reset();
  m_Port.Close();
}

int32_t TZModemSDl::Init(const std::string& fileName, const std::string& portName) {
  if (TBrevant::Init(fileName, portName) == 0) return 0;
  SetProgress(0, 0, kOpenFileProgressMax, "Open File");
  SetProgress(1, 0, 14, "Download progress");
  SetProgress(2, 0, 100, "Download partion %");
  ImageFileName = fileName;
  m_Port.SetTerminateSignal(&TerminateSignal());
  UseLine(m_Port, kLineBaud);
  // This method sets the line settings and nothing else: the modem lines stay as the device
  // raises them.
  if (!m_Port.Open(portName, kLineBaud, TSerialPort::TModemLines::Default)) {
    LogLine("Can't open selected device: " + m_Port.LastError());
    if (m_Port.LastFailure() == TSerialPort::TOpenFailure::LineSettings) {
      // The device opened but refused 19200 baud, 8 data bits, no parity, 1 stop bit;
      // the port layer has closed it again.
      Fail("Can't open " + portName + " device.");
    } else {
      Fail("Can't open selected device.");
    }
    return 0;
  }
  m_Link = m_MakeLink ? m_MakeLink(m_Port) : std::make_unique<TZModemEngineLink>(m_Port);
  m_Dialogue = std::make_unique<TRequestDialogue>(*m_Link, m_WorkDir);
  return 1;
}

int TZModemSDl::SplitImage(const std::string& path) {
  TSplitHostAdapter host(*this);
  return ::SplitImage(path, m_WorkDir, host);
}

void TZModemSDl::Execute() {
  if (!m_Dialogue) {
    Fail("Can't open selected device.");
    return;
  }
  // The session stays in StateInit while the image is cut.
  if (SplitImage(ImageFileName) != SplitOk) return;
  // A failed dialogue of an earlier session leaves the engine's stop flag raised.
  m_Link->SetStopRequest(0);
  std::error_code ec;
  const auto imageBytes = std::filesystem::file_size(PathFromName(ImageFileName), ec);
  if (!ec)
    SetBytesToSend(static_cast<uint64_t>(static_cast<double>(imageBytes) * kLineBytesPerImageByte));
  SetState(StateWaiting);
  const int result = m_Dialogue->RunRequestDialogue();
  if (TerminateRequested()) return;
  if (result == ZdlNoError) {
    SetState(StateOk);
  } else {
    ReportError(result);
  }
}

void TZModemSDl::ReportError(int32_t code) {
  // An abort ends the wait in progress like a failure would; the abort is what happened.
  if (TerminateRequested()) return;
  if (const std::string reason = m_Port.FailureReason(); !reason.empty()) {
    LogLine("The serial line failed: " + reason);
  }
  m_NewErrorCode = code;
  std::string text = "z" + std::to_string(code) + " :";
  if (const char* known = ZdlErrorText(code)) text += known;
  Fail(text);
}

bool TZModemSDl::IsSilenceError(int32_t code) const {
  return code == ZdlTimeOut;
}

void TZModemSDl::Fail(const std::string& text) {
  TBrevant::Fail(text);
}
