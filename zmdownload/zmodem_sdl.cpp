#include "zmdownload/zmodem_sdl.h"

#include "zmdownload/image_split.h"
#include "zmdownload/request_dialogue.h"
#include "zmdownload/zmodem_engine_link.h"
#include "zmdownload/zmdownload_failures.h"

// The split reports through the session's own Fail and progress channels.
class TZModemSDl::TSplitHostAdapter final : public TSplitHost {
 public:
  explicit TSplitHostAdapter(TZModemSDl& session) : m_Session(session) {}
  void Fail(const std::string& text, TFailureKind kind) override { m_Session.Fail(text, kind); }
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
  // This method sets the line settings and nothing else: the modem lines stay as the device
  // raises them.
  if (!OpenLine(m_Port, portName, TSerialPort::TModemLines::Default,
                {"Can't open selected device.", "Can't open " + portName + " device.",
                 "Can't open selected device"})) {
    return 0;
  }
  m_Link = m_MakeLink ? m_MakeLink(m_Port) : std::make_unique<TZModemEngineLink>(m_Port);
  m_Dialogue = std::make_unique<TRequestDialogue>(*m_Link, m_WorkDir);
  return 1;
}

int TZModemSDl::SplitImage(const std::string& path, TLineBytes* lineBytes) {
  TSplitHostAdapter host(*this);
  return ::SplitImage(path, m_WorkDir, host, lineBytes);
}

void TZModemSDl::Execute() {
  if (!m_Dialogue) {
    Fail("Can't open selected device.", TFailureKind::PortOpen);
    return;
  }
  // The session stays in StateInit while the image is cut.
  TLineBytes lineBytes;
  if (SplitImage(ImageFileName, &lineBytes) != SplitOk) return;
  // A failed dialogue of an earlier session leaves the engine's stop flag raised.
  m_Link->SetStopRequest(0);
  SetLineBytesAhead(lineBytes);
  SetState(StateWaiting);
  const int result = m_Dialogue->RunRequestDialogue();
  if (TerminateRequested()) return;
  if (result == ZdlNoError) {
    SetState(StateOk);
  } else {
    ReportError(result);
  }
}

TFailure TZModemSDl::CodeFailure(int32_t code) const {
  return ZdlFailure(code);
}

void TZModemSDl::Fail(const std::string& text, TFailureKind kind) {
  TBrevant::Fail(text, kind);
}
