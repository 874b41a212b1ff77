#pragma once

// What the strict boxes of both methods share: their options, the places in a dialogue where
// a fault can be put, and how a fault is carried out and reported.

#include <string>
#include <vector>

#include "tools/box_emulator/box_checks.h"
#include "tools/box_emulator/box_roles.h"
#include "tools/box_emulator/strict_line.h"

enum class TStrictRole { Dl, Bin };

// A place in the box's dialogue:
//   start          before the box's first byte
//   request:N      in place of the box's N-th request (1: its first)
//   message:N      when the tool's N-th message arrives, before the box answers it
//   message:N:D    in the tool's N-th message, after its header was answered and D datagrams
//                  (".dl") or data subpackets (".bin") were taken
struct TFaultPoint {
  enum class TKind { None, Start, Request, Message };
  TKind kind = TKind::None;
  int n = 0;
  int d = -1;

  bool Set() const { return kind != TKind::None; }
  bool IsRequest(int request) const { return kind == TKind::Request && n == request; }
  bool IsMessage(int message, int stored) const {
    return kind == TKind::Message && n == message && d == stored;
  }
  // Where the point is, for a verdict: "in place of DownloadDataRequest 2", ...
  std::string Describe(TStrictRole role) const;
  // The request a request point stands for: "the DownloadInfoRequest", "request 3", ...
  std::string RequestName(TStrictRole role) const;
};

// Parses "start", "request:N", "message:N" or "message:N:D"; false when it is none of them.
bool ParseFaultPoint(const std::string& text, TFaultPoint& point);

struct TStrictOptions {
  // The box's own timing.
  int startDelayMs = 0;   // silence before the box's first byte
  int wakeMs = 1000;      // while the tool has said nothing, start over this often
  int turnaroundMs = 10;  // pause before each request after the first
  int quietMs = 0;        // after a fault, end once the tool has been quiet this long (0: no)
  // Faults.
  int headerGapMs = 0;
  TFaultPoint lateAt;
  int lateMs = 0;
  TFaultPoint endAt;
  TFaultPoint silentAt;
  TFaultPoint powerLossAt;
  TFaultPoint hangupAt;
  TFaultPoint noiseAt;
  // ".dl"
  TDlRequestPlan request;
  int responseTimeoutMs = 10000;
  int blockTimeoutMs = 3000;
  // ".bin"
  bool forced = false;
};

// 0 when the options are good, otherwise the exit status (after a message on stderr).
int ParseStrictOptions(TStrictRole role, const std::vector<std::string>& args,
                       TStrictOptions& options);
void PrintStrictOptions(TStrictRole role);

// The part of a strict box that carries out its faults and says how it ended.
class TStrictBox {
 protected:
  TStrictBox(TBoxContext& box, const TStrictOptions& options, TStrictRole role);
  virtual ~TStrictBox() = default;

  // Verbose output on stderr.
  void Say(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // At a point where the box is about to speak (start, or request n): pauses when asked to be
  // late, carries out an ending fault. False when the box has ended; Ended() is then its exit.
  bool Speak(const TFaultPoint& here);
  // What the box does at a point inside the tool's message (see TStrictLink::THook and
  // TStrictZModem::THook): go on, end the message (END or ZFIN, written by the caller), or
  // stop. A late answer pauses here before it goes on.
  enum class TAnswer { Go, End, Stop };
  TAnswer Answer(int message, int stored);
  // Answer in the words of the protocol's hook (TStrictLink's or TStrictZModem's TAction).
  template <class TAction>
  TAction AnswerAs(int message, int stored) {
    switch (Answer(message, stored)) {
      case TAnswer::End:
        return TAction::End;
      case TAnswer::Stop:
        return TAction::Stop;
      case TAnswer::Go:
        break;
    }
    return TAction::Go;
  }
  // After the link or ZModem engine came back from an ending fault of Answer: carry it out.
  int EndAfterAnswer();

  // Notes a fault that does not end the box, for the verdict.
  void FaultMade(const std::string& text);

  // The box's end: a failure, or success, with any fault that did not end the box named.
  int Fail(const std::string& what);
  int Succeed(const std::string& what);
  int Verdict(int status, const std::string& text);
  bool Ended() const { return m_Ended; }
  int EndStatus() const { return m_EndStatus; }

  TBoxContext& m_Box;
  const TStrictOptions& m_Options;
  TStrictRole m_Role;
  TStrictLine m_Line;

 private:
  // The faults after which the box says nothing more.
  enum class TEnding { None, End, Silent, PowerLoss, HangUp };
  // Carries out an ending fault at `here` (an END or ZFIN is already written) and says so.
  int EndWith(TEnding ending, const TFaultPoint& here);

  std::vector<std::string> m_Faults;  // faults made that did not end the box
  TFaultPoint m_Pending;  // where Answer asked the caller to make room for an ending fault
  TEnding m_PendingEnding = TEnding::None;
  bool m_Ended = false;
  int m_EndStatus = BoxFailed;
};
