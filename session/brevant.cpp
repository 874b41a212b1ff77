#include "session/brevant.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/serial_port.h"
#include "platform/thread_priority.h"
#include "session/dispatcher.h"
#include "session/log_ring.h"

namespace {

const char* const kStateTexts[] = {
    "Config",      "Initialisation", "Waiting for response", "Downloading...",
    "Download OK", "Download error", "Aborted by user",
};

// One call handed to the main thread. Shared, so that a call the worker gave up on (the
// session terminated meanwhile) can still be found in the queue after the session is gone.
struct TSyncCall {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool abandoned = false;
};

}  // namespace

const char* StateText(uint8_t state) {
  return state < 7 ? kStateTexts[state] : "";
}

TBrevant::TBrevant(const TSessionContext& context) : m_Context(context) {}

TBrevant::~TBrevant() {
  StopWorker();
}

void TBrevant::StopWorker() {
  if (m_Worker.joinable()) {
    // A worker still inside Execute (or one that has published its final state but not
    // yet returned) sees the request at its next wait and returns.
    if (!WorkerFinished()) RequestTerminate();
    m_Worker.join();
  }
}

void TBrevant::Start() {
  if (m_Worker.joinable()) return;
  m_Worker = std::thread([this] { Run(); });
}

void TBrevant::Run() {
  // The worker runs at the highest normal priority, so that a busy window does not hold up
  // the line.
  RaiseThreadPriority();
  // What the engines report on this thread reaches this session, whichever session was
  // registered last: several sessions may run side by side.
  SetThreadReporter(this);
  try {
    Execute();
  } catch (const std::exception& e) {
    if (!TerminateRequested())
      Fail(std::string("Internal error: ") + e.what(), TFailureKind::Internal);
  } catch (...) {
    if (!TerminateRequested()) Fail("Internal error", TFailureKind::Internal);
  }
  m_Finished.store(true, std::memory_order_release);
}

bool TBrevant::Synchronize(const std::function<void()>& fn) {
  if (TerminateRequested()) return false;
  TDispatcher* dispatcher = m_Context.dispatcher;
  if (dispatcher == nullptr || dispatcher->IsMainThread()) {
    fn();
    return true;
  }
  auto call = std::make_shared<TSyncCall>();
  dispatcher->Post([call, &fn] {
    std::lock_guard<std::mutex> lock(call->mutex);
    if (call->abandoned) return;  // the worker has gone; `fn` may no longer exist
    fn();
    call->done = true;
    call->done_cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(call->mutex);
  while (!call->done) {
    if (TerminateRequested()) {
      call->abandoned = true;
      return false;
    }
    call->done_cv.wait_for(lock, std::chrono::milliseconds(10));
  }
  return true;
}

void TBrevant::Publish() {
  // An abort has published StateAborted; nothing may overwrite it.
  if (TerminateRequested()) return;
  m_State = m_NewState;
  for (int i = 0; i < 3; ++i) m_Progress[i] = m_NewProgress[i];
  m_ErrorCode = m_NewErrorCode;
  m_ErrorText = m_NewErrorText;
  m_FailureKind = m_NewFailureKind;
  m_Line = m_NewLine;
  PublishLineCounts();
}

void TBrevant::PublishLineCounts() {
  if (TerminateRequested() || m_LinePort == nullptr) return;
  m_Line.received = m_LinePort->BytesReceived();
  m_Line.sent = m_LinePort->BytesSent();
}

void TBrevant::UseLine(const TSerialPort& port, int baud) {
  m_LinePort = &port;
  m_NewLine.device = ResolvePortName(m_NewLine.portName);
  m_NewLine.bytesPerSecond = baud / kLineBitsPerByte;
}

void TBrevant::SetLineBytesAhead(const TLineBytes& bytes) {
  m_NewLine.toSend = (m_LinePort != nullptr ? m_LinePort->BytesSent() : 0) + bytes.toBox;
  m_NewLine.toReceive = (m_LinePort != nullptr ? m_LinePort->BytesReceived() : 0) + bytes.fromBox;
}

void TBrevant::NoteLineFault(TLineFault fault, int err, const std::string& reason) {
  m_NewLine.fault = fault;
  m_NewLine.openErrno = err;
  m_NewLine.reason = reason;
}

void TBrevant::FindLineFault() {
  if (m_LinePort == nullptr || m_NewLine.fault != TLineFault::None) return;
  if (m_LinePort->LastFailure() != TSerialPort::TOpenFailure::None) {
    NoteLineFault(TLineFault::OpenFailed, m_LinePort->LastErrno(), m_LinePort->LastReason());
  } else if (m_NewState != StateInit && !m_NewLine.device.empty() &&
             !DeviceNodeExists(m_NewLine.device)) {
    // A pulled adapter takes its device node with it; every code the engines then
    // report (time-outs, failed writes) comes from that.
    NoteLineFault(TLineFault::DeviceGone, 0, m_NewLine.device + ": the device has gone");
    m_NewFailureKind = TFailureKind::LineFailed;
  } else if (m_NewFailureKind == TFailureKind::BoxSilent) {
    NoteLineFault(TLineFault::BoxSilent, 0, "No answer from the box on " + m_NewLine.device);
  }
}

void TBrevant::SetState(uint8_t state) {
  m_NewState = state;
  Synchronize([this] { Publish(); });
}

void TBrevant::SetProgress(int channel, int32_t pos, int32_t max, const std::string& title) {
  if (channel < 0 || channel > 2) return;
  TSDLProgress_t& p = m_NewProgress[channel];
  if (max != -1) p.Max = max;
  if (!title.empty()) p.Title = title;
  p.Pos = pos;
  Synchronize([this] { Publish(); });
}

int32_t TBrevant::GetError(std::string& text) const {
  text = m_ErrorText;
  return m_ErrorCode;
}

int32_t TBrevant::GetError(std::string& text, TFailureKind& kind) const {
  kind = m_FailureKind;
  return GetError(text);
}

void TBrevant::CopyProgress(TSDLProgress_t out[3]) const {
  for (int i = 0; i < 3; ++i) out[i] = m_Progress[i];
}

void TBrevant::Abort() {
  RequestTerminate();
  m_State = StateAborted;
}

TFailure TBrevant::CodeFailure(int32_t code) const {
  char text[48];
  std::snprintf(text, sizeof text, "#%d 0x%04X", code, static_cast<uint32_t>(code));
  return {text, TFailureKind::Unknown};
}

void TBrevant::ReportError(int32_t code) {
  // An abort ends the wait in progress like a failure would; the abort is what happened.
  if (TerminateRequested()) return;
  if (m_LinePort != nullptr) {
    if (const std::string reason = m_LinePort->FailureReason(); !reason.empty()) {
      LogLine("The serial line failed: " + reason);
    }
  }
  m_NewErrorCode = code;
  const TFailure failure = CodeFailure(code);
  LogLine(failure.text);
  Fail(failure.text, failure.kind);
}

bool TBrevant::OpenLine(TSerialPort& port, const std::string& portName,
                        TSerialPort::TModemLines modemLines, const TOpenFailureTexts& texts) {
  port.SetTerminateSignal(&TerminateSignal());
  UseLine(port, kLineBaud);
  if (port.Open(portName, kLineBaud, modemLines)) return true;
  LogLine(texts.logLead + ": " + port.LastError());
  // The device opened but refused the line settings: the port layer has closed it again.
  Fail(port.LastFailure() == TSerialPort::TOpenFailure::LineSettings ? texts.lineSettings
                                                                     : texts.device,
       TFailureKind::PortOpen);
  return false;
}

void TBrevant::Fail(const std::string& text, TFailureKind kind) {
  m_NewErrorText = text;
  m_NewFailureKind = kind;
  FindLineFault();
  SetState(StateError);
}

int32_t TBrevant::Init(const std::string&, const std::string& portName) {
  m_NewLine.portName = portName;
  SetState(StateInit);
  return 1;
}

void TBrevant::LogLine(std::string_view line, int32_t) {
  if (m_Context.log != nullptr) m_Context.log->Push(line);
}

void TBrevant::Execute() {
  SetState(StateWaiting);
  bool ok = true;
  if (m_Context.prompt != nullptr) {
    if (!Synchronize([this, &ok] { ok = m_Context.prompt->AskConnect(); })) return;
  }
  if (!ok) {
    // The simulated box never connected.
    Fail("Time out...", TFailureKind::BoxSilent);
    return;
  }
  SetState(StateDownloading);
  for (int i = 0; i < 10; ++i) {
    SetProgress(0, i, -1, "");
    for (int j = 0; j < 4; ++j) {
      SetProgress(1, j, -1, "");
      for (int k = 0; k < 5; ++k) {
        SetProgress(2, k, -1, "");
        if (TerminateRequested()) {
          SetState(StateAborted);
          return;
        }
      }
    }
  }
  SetState(StateOk);
}

void SetCurrentSession(TBrevant* session) {
  SetCurrentReporter(session);
}
