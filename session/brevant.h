#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/serial_port.h"
#include "platform/terminate_signal.h"
#include "session/failure.h"
#include "session/image_facts.h"
#include "session/report.h"

class TDispatcher;
class TLogRing;

// Session states; the code is what the window shows a page and a status text for.
enum : uint8_t {
  StateConfig = 0,
  StateInit = 1,
  StateWaiting = 2,
  StateDownloading = 3,
  StateOk = 4,
  StateError = 5,
  StateAborted = 6,
};

// "Config", "Initialisation", ...; an unknown code gives an empty text.
const char* StateText(uint8_t state);
inline bool IsFinalState(uint8_t state) {
  return state == StateOk || state == StateError || state == StateAborted;
}

// One progress channel: bar end, bar position and the caption above the bar.
struct TSDLProgress_t {
  int32_t Max = 0;
  int32_t Pos = 0;
  std::string Title;
};

// Why a download's line let it down, for the error page's reason and advice.
enum class TLineFault : uint8_t {
  None,
  OpenFailed,  // the device would not open; `openErrno` and `reason` say why
  DeviceGone,  // the device went away during the download: an adapter pulled out
  BoxSilent,   // the box stopped answering
};

// What a session knows about its serial line. Published with state and progress, so the
// faces that follow a download never touch the port.
struct TLineStatus_t {
  std::string portName;        // as Init was given it: "COM2:"
  std::string device;          // the device it stands for; empty while no line is used
  uint64_t received = 0;       // bytes that came from the box
  uint64_t sent = 0;           // bytes written to the box
  uint64_t toSend = 0;         // what `sent` will have reached at the end; 0: not known
  uint64_t toReceive = 0;      // and what `received` will have reached
  int32_t bytesPerSecond = 0;  // what the line carries
  TLineFault fault = TLineFault::None;
  int openErrno = 0;   // the system's error number when the device would not open
  std::string reason;  // in the system's words: "/dev/ttyUSB0: Permission denied"
};

// The simulated download's question "Connect..", asked on the main thread.
class TConnectPrompt {
 public:
  virtual ~TConnectPrompt() = default;
  // True for OK, false for Cancel.
  virtual bool AskConnect() = 0;
};

// What the face that runs a session (window, command line, test) lends it.
struct TSessionContext {
  TDispatcher* dispatcher = nullptr;  // required: where Publish runs
  TConnectPrompt* prompt = nullptr;   // null answers the question with OK
  TLogRing* log = nullptr;            // null discards the log lines
};

// A download session: one run of one transfer method on a worker thread of its own. The
// worker writes pending copies of state, error and progress; every SetState/SetProgress
// copies them into the published copies on the main thread, which alone reads those.
class TBrevant : public TReporter {
 public:
  explicit TBrevant(const TSessionContext& context);
  virtual ~TBrevant();
  TBrevant(const TBrevant&) = delete;
  TBrevant& operator=(const TBrevant&) = delete;

  // The worker's body. The base simulates a download.
  virtual void Execute();
  // Fails with the text and kind of `code` (CodeFailure). A wait that the termination
  // request ended reports nothing: the abort is what happened.
  virtual void ReportError(int32_t code);
  virtual void Fail(const std::string& text, TFailureKind kind);
  // Main thread. Non-zero for success.
  virtual int32_t Init(const std::string& fileName, const std::string& portName);
  // Starts the worker, which runs Execute once.
  virtual void Start();
  virtual void LogLine(std::string_view line, int32_t reserved = 0);

  // What the engines report reaches the session's own operations.
  void ReportLine(std::string_view line) override { LogLine(line, 0); }
  void ReportProgress(int channel, int32_t pos, int32_t max) override {
    SetProgress(channel, pos, max, std::string());
  }
  void ReportDownloading() override { SetState(StateDownloading); }

  void SetState(uint8_t state);
  // A maximum of -1 keeps the maximum, an empty title keeps the title.
  void SetProgress(int channel, int32_t pos, int32_t max, const std::string& title);

  // Main thread: the published values.
  uint8_t GetState() const { return m_State; }
  int32_t GetError(std::string& text) const;
  // The error text with its kind (TFailureKind::None until the session fails).
  int32_t GetError(std::string& text, TFailureKind& kind) const;
  void CopyProgress(TSDLProgress_t out[3]) const;
  const TLineStatus_t& GetLine() const { return m_Line; }

  // Main thread, at each look at the session: takes over the line's byte counts, which move
  // while the worker publishes nothing (a box talking without ever asking properly).
  void PublishLineCounts();

  // Main thread. Publishes StateAborted at once and asks the worker to stop; the worker
  // returns from every wait without publishing anything more.
  void Abort();

  bool TerminateRequested() const { return m_Terminate.IsRaised(); }
  const TTerminateSignal& TerminateSignal() const { return m_Terminate; }
  bool Started() const { return m_Worker.joinable(); }
  // True once the worker has returned from Execute.
  bool WorkerFinished() const { return m_Finished.load(std::memory_order_acquire); }

 protected:
  // Runs `fn` on the main thread and waits for it (at once when already there). False,
  // without running it, when the session is terminating.
  bool Synchronize(const std::function<void()>& fn);
  void RequestTerminate() { m_Terminate.Raise(); }
  // Stops and joins the worker. Subclass destructors call it before releasing what the
  // worker uses (the port, the engine), since the base destructor runs too late for that.
  void StopWorker();
  const TSessionContext& Context() const { return m_Context; }

  // What a method says when its line will not open: for the device, and for line settings
  // the device refused; and the log line's lead before the system's reason.
  struct TOpenFailureTexts {
    std::string device;
    std::string lineSettings;
    std::string logLead;
  };
  // Init: opens `port` as the session's line at the box's rate (kLineBaud, 8N1), watched by
  // the termination request. When it will not open: logs why, fails with the method's text
  // (kind PortOpen) and returns false. The port outlives every publish (subclasses stop the
  // worker before they close it).
  bool OpenLine(TSerialPort& port, const std::string& portName,
                TSerialPort::TModemLines modemLines, const TOpenFailureTexts& texts);
  // The session talks to the box over `port` at `baud`, 8N1 (OpenLine does this itself).
  void UseLine(const TSerialPort& port, int baud);
  // The kind and text of a method's failure code; the base knows none: "#<code> 0x<hex>".
  virtual TFailure CodeFailure(int32_t code) const;
  // The line will carry about `bytes` more each way from now on.
  void SetLineBytesAhead(const TLineBytes& bytes);
  void NoteLineFault(TLineFault fault, int err, const std::string& reason);

  // Pending copies, written by the worker (and by Init before Start).
  int32_t m_NewErrorCode = 0;

 private:
  void Publish();
  void Run();
  // Why the line failed, when a failure is reported and nothing has said so yet.
  void FindLineFault();

  TSessionContext m_Context;
  TTerminateSignal m_Terminate;
  std::thread m_Worker;
  std::atomic<bool> m_Finished{false};

  // Published copies: main thread only.
  TSDLProgress_t m_Progress[3];
  uint8_t m_State = StateConfig;
  int32_t m_ErrorCode = 0;
  std::string m_ErrorText;
  TFailureKind m_FailureKind = TFailureKind::None;
  TLineStatus_t m_Line;

  TSDLProgress_t m_NewProgress[3];
  uint8_t m_NewState = StateConfig;
  std::string m_NewErrorText;
  TFailureKind m_NewFailureKind = TFailureKind::None;
  TLineStatus_t m_NewLine;  // its byte counts come from the port at each publish
  const TSerialPort* m_LinePort = nullptr;
};

// The session the engines report to (see session/report.h): the one registered last.
void SetCurrentSession(TBrevant* session);
