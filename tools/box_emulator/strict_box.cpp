/*
 * Provides the shared core of the strict boxes: parsing their command-line options and fault
 * points, printing their help, and the TStrictBox base that logs, records faults and gives the
 * final verdict. Roles call Speak before each start or request and return its end status when it
 * says no. Answer decides how the box reacts at a message point and stores the pending point and
 * ending in m_Pending and m_PendingEnding, which EndAfterAnswer later applies. Faults that do not
 * end the box gather in m_Faults through FaultMade. Fail, Succeed and EndWith prefix those faults
 * to the verdict text.
 */
#include "tools/box_emulator/strict_box.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// Accepts only a whole base-10 number within [min, max]: "12x" fails because end stops at 'x'. The
// empty case is rejected first because strtol on "" yields 0 with end at the terminator, which
// would pass whenever min is 0. On failure, out is left untouched.
bool ParseCount(const std::string& text, long min, long max, int& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < min || v > max) return false;
  out = static_cast<int>(v);
  return true;
}

// Joins with ", ", so {"a", "b"} gives "a, b" and an empty list gives "". FaultMade stores only
// non-empty texts, so a leading empty part does not occur here.
std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace

// Accepts "start", "request:N", "message:N" or "message:N:D"; for example "message:3:2" splits
// into {message, 3, 2} and gives kind Message, n 3, d 2. The point is written only on success, so
// a bad value leaves the caller's point as it was.
bool ParseFaultPoint(const std::string& text, TFaultPoint& point) {
  if (text == "start") {
    point = {TFaultPoint::TKind::Start, 0, -1};
    return true;
  }
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = text.find(':', from);
    // With colon at npos, substr takes the rest of the text, so the last part always lands even
    // without a trailing colon.
    parts.push_back(text.substr(from, colon == std::string::npos ? colon : colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  TFaultPoint p;
  // The loop always pushes at least one part, so parts[0] exists; parts[1] is read only after the
  // size checks, which demand at least two parts.
  if (parts[0] == "request" && parts.size() == 2) {
    p.kind = TFaultPoint::TKind::Request;
  } else if (parts[0] == "message" && (parts.size() == 2 || parts.size() == 3)) {
    p.kind = TFaultPoint::TKind::Message;
    if (parts.size() == 3 && !ParseCount(parts[2], 0, 1000000, p.d)) return false;
  } else {
    return false;
  }
  if (!ParseCount(parts[1], 1, 1000000, p.n)) return false;
  point = p;
  return true;
}

// The dl numbering is offset by one because the dl box's request 1 is the DownloadInfoRequest: n 3
// names "DownloadDataRequest 2", while for bin it names "request 3".
std::string TFaultPoint::RequestName(TStrictRole role) const {
  if (role == TStrictRole::Dl) {
    return n == 1 ? "the DownloadInfoRequest" : "DownloadDataRequest " + std::to_string(n - 1);
  }
  return n == 1 ? "the first request" : "request " + std::to_string(n);
}

// A negative d means the message before its header or ZFILE was answered. Otherwise d counts the
// units already taken, with the plural only when d is not 1: d 2 reads "after 2 subpackets" for
// bin.
std::string TFaultPoint::Describe(TStrictRole role) const {
  const bool dl = role == TStrictRole::Dl;
  switch (kind) {
    case TKind::Start:
      return dl ? "before the DownloadInfoRequest" : "before the wake byte";
    case TKind::Request:
      return "in place of " + RequestName(role);
    case TKind::Message:
      if (d < 0) {
        return std::string(dl ? "on the length header" : "on the ZFILE") + " of message " +
               std::to_string(n);
      }
      return "in message " + std::to_string(n) + " after " + std::to_string(d) +
             (dl ? " datagram" : " subpacket") + (d == 1 ? "" : "s");
    case TKind::None:
      break;
  }
  return "nowhere";
}

// Returns 0 or BoxUsage after printing why. Options that take a value consume the next argument
// through ++i inside the lambdas. Each fault option may be given once, because point rejects an
// already-set point.
int ParseStrictOptions(TStrictRole role, const std::vector<std::string>& args, TStrictOptions& o) {
  const bool dl = role == TStrictRole::Dl;
  const char* name = dl ? "dl" : "bin";
  auto usage = [&](const std::string& why) {
    std::fprintf(stderr, "box-emulator %s --strict: %s\n", name, why.c_str());
    return BoxUsage;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    const std::string value = hasValue ? args[i + 1] : std::string();
    int n = 0;
    auto number = [&](int& out, long min, long max) {
      if (!hasValue || !ParseCount(value, min, max, out)) return false;
      ++i;
      return true;
    };
    auto point = [&](TFaultPoint& out) {
      if (out.Set() || !hasValue || !ParseFaultPoint(value, out)) return false;
      ++i;
      return true;
    };
    // One day in milliseconds: 24 * 3600 * 1000 = 86,400,000, the upper bound for every time
    // option.
    constexpr long kMs = 24L * 3600 * 1000;
    bool ok = true;
    if (a == "--start-delay") {
      ok = number(o.startDelayMs, 0, kMs);
    } else if (a == "--wake-ms") {
      ok = number(o.wakeMs, 1, kMs);
    } else if (a == "--turnaround-ms") {
      ok = number(o.turnaroundMs, 0, kMs);
    } else if (a == "--quiet-ms") {
      ok = number(o.quietMs, 0, kMs);
    } else if (a == "--late-ms") {
      ok = number(o.lateMs, 1, kMs);
    } else if (a == "--late-at") {
      // A late pause at start is not offered; --start-delay covers a silent start.
      ok = point(o.lateAt) && o.lateAt.kind != TFaultPoint::TKind::Start;
    } else if (a == "--end-at") {
      // End is only a message fault; for bin it must carry no D, since ZFIN can only answer the
      // ZFILE itself.
      ok = point(o.endAt) && o.endAt.kind == TFaultPoint::TKind::Message && (dl || o.endAt.d < 0);
    } else if (a == "--silent-at") {
      ok = point(o.silentAt);
    } else if (a == "--power-loss-at") {
      ok = point(o.powerLossAt);
    } else if (a == "--hangup-at") {
      ok = point(o.hangupAt);
    } else if (a == "--noise-at") {
      ok = point(o.noiseAt) && o.noiseAt.kind == TFaultPoint::TKind::Message;
    } else if (dl && a == "--header-gap") {
      ok = number(o.headerGapMs, 1, 60000);
    } else if (dl && a == "--buffer-size") {
      // If the value is bad, n stays 0 but the function returns usage below, so the stored 0 is
      // never used.
      ok = number(n, 0, 0x7FFFFFFF);
      o.request.bufferSize = static_cast<uint32_t>(n);
    } else if (dl && a == "--max-block-size") {
      ok = number(n, 0, 0xFFFF);
      o.request.maximumBlockSize = static_cast<uint16_t>(n);
    } else if (dl && a == "--no-hw-descriptor") {
      o.request.hardwareDescriptor = false;
    } else if (dl && a == "--response-timeout-ms") {
      ok = number(o.responseTimeoutMs, 1, kMs);
    } else if (dl && a == "--block-timeout-ms") {
      ok = number(o.blockTimeoutMs, 1, kMs);
    } else if (!dl && a == "--forced") {
      o.forced = true;
    } else {
      return usage("unknown option " + a);
    }
    if (!ok) return usage("bad or missing value for " + a);
  }
  // --late-ms accepts only 1 or more, so a positive lateMs marks it as given. Either option
  // without the other is refused.
  if (o.lateAt.Set() != (o.lateMs > 0)) return usage("--late-at and --late-ms go together");
  return 0;
}

// Prints the strict-mode help, choosing wording and the role-only options by role; every format
// argument picks between the dl and bin wordings.
void PrintStrictOptions(TStrictRole role) {
  const bool dl = role == TStrictRole::Dl;
  std::printf(
      "\n"
      "  With --strict: the box in the field, speaking %s with code of\n"
      "  its own. It never asks again after a failed exchange; any failure or fault ends it\n"
      "  with status 1 and a verdict line. Its options:\n"
      "  --start-delay MS      say nothing for MS ms first (the box is switched on later)\n"
      "  --wake-ms MS          while the tool has said nothing at all, start over with the\n"
      "                        first request every MS ms (default 1000)\n"
      "  --turnaround-ms MS    pause before each request after the first (default 10)\n"
      "  --quiet-ms MS         after a fault, end once the tool has been quiet for MS ms\n"
      "                        (default: end when the tool closes its end of the line, on\n"
      "                        SIGTERM or at --max-time)\n",
      dl ? "the datagram link" : "ZModem");
  if (dl) {
    std::printf(
        "  --buffer-size N, --max-block-size N, --no-hw-descriptor   as above\n"
        "  --response-timeout-ms MS  wait this long for the DownloadInfoResponse (default\n"
        "                        10000)\n"
        "  --block-timeout-ms MS wait this long for each block (default 3000)\n");
  } else {
    std::printf("  --forced              first request: forced download (9 3), not image 0\n");
  }
  std::printf("  Faults:\n");
  if (dl) {
    std::printf("  --header-gap MS       write each length header byte by byte, MS ms apart\n");
  }
  std::printf(
      "  --late-at POINT --late-ms MS\n"
      "                        pause MS ms at POINT, then go on (request:N, message:N[:D])\n");
  if (dl) {
    std::printf(
        "  --end-at POINT        write END instead of the next OK_TO_SEND, as a receiver that\n"
        "                        gives up (message:N[:D]); the tool sees END while sending\n");
  } else {
    std::printf(
        "  --end-at POINT        answer the ZFILE with ZFIN instead of ZRPOS (message:N)\n");
  }
  std::printf(
      "  --silent-at POINT     say nothing more from POINT on\n"
      "  --power-loss-at POINT write seven 0x00 bytes at POINT (what a UART reads when the\n"
      "                        box loses power), then say nothing more\n"
      "  --hangup-at POINT     close the tool's end of the line at POINT\n"
      "  --noise-at POINT      from POINT on hear only noise: every byte from the tool\n"
      "                        damaged (message:N[:D]); the box then fails by its own rules\n"
      "  POINT is one of:\n"
      "  start                 before the box's first byte (%s)\n",
      dl ? "its DownloadInfoRequest" : "its wake byte");
  if (dl) {
    std::printf(
        "  request:N             in place of the box's N-th request: 1 the\n"
        "                        DownloadInfoRequest, 2 the first DownloadDataRequest, ...\n"
        "  message:N             the tool's N-th message (1 the DownloadInfoResponse, 2, 3,\n"
        "                        ... the blocks in order) before its length header is answered\n"
        "  message:N:D           the same message after its header was answered and D\n"
        "                        datagrams were taken\n");
  } else {
    std::printf(
        "  request:N             in place of the box's N-th request: 1 the first request\n"
        "                        (after the wake byte), 2 the query of partition 0, 3 its\n"
        "                        data request, 4 the query of partition 1, ..., the last the\n"
        "                        closing packet\n"
        "  message:N             the tool's N-th file (1 the image header, 2 the header of\n"
        "                        partition 0, 3 its data, ...) before its ZFILE is answered\n"
        "  message:N:D           the same file after its ZFILE was answered and D data\n"
        "                        subpackets were taken\n");
  }
}

// m_Line wraps the box's line together with its toolGone and stop signals, so pauses and waits can
// end early when the tool leaves or a stop is asked.
TStrictBox::TStrictBox(TBoxContext& box, const TStrictOptions& options, TStrictRole role)
    : m_Box(box), m_Options(options), m_Role(role), m_Line(box.line, box.toolGone, box.stop) {}

// Printf-style trace to stderr, written only in verbose mode and prefixed with the role.
void TStrictBox::Say(const char* format, ...) {
  if (!m_Box.verbose) return;
  std::fprintf(stderr, "%s box (strict): ", m_Role == TStrictRole::Dl ? "dl" : "bin");
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\n");
}

int TStrictBox::Verdict(int status, const std::string& text) {
  return m_Role == TStrictRole::Dl ? DlVerdict(status, text) : BinVerdict(status, text);
}

// An empty text is logged but not recorded, so it neither counts toward Succeed's tally nor
// appears in any verdict. A positive quietMs starts the quiet watch from this fault on.
void TStrictBox::FaultMade(const std::string& text) {
  Say("fault: %s", text.c_str());
  if (!text.empty()) m_Faults.push_back(text);
  if (m_Options.quietMs > 0) m_Line.WatchQuietAfterFault(m_Options.quietMs);
}

// Builds, for example, "was 50 ms late with request 2 as asked; then FAILED: ..." for dl,
// appending the line's end reason when it has one. After that it lingers and reports any bytes the
// tool still sent.
int TStrictBox::Fail(const std::string& what) {
  std::string text = m_Role == TStrictRole::Dl ? "FAILED: " + what : what;
  if (const char* why = m_Line.EndedBecause(); *why != '\0') text += " (" + std::string(why) + ")";
  if (!m_Faults.empty()) text = Join(m_Faults) + " as asked; then " + text;
  // A box that gives up says nothing more, but the line stays: the tool finds out by its own
  // time-outs, as it would from a box in the field.
  const TStrictLine::TLinger linger = m_Line.Linger(m_Options.quietMs);
  if (linger.bytes > 0) {
    text += "; the tool then sent " + std::to_string(linger.bytes) + " bytes " + linger.how;
  }
  return Verdict(BoxFailed, text);
}

int TStrictBox::Succeed(const std::string& what) {
  // A fault asked for at a point the dialogue never reached is no clean run either.
  // (An ending fault that came would have ended the box before it got here.)
  const bool endingAsked = m_Options.endAt.Set() || m_Options.silentAt.Set() ||
                           m_Options.powerLossAt.Set() || m_Options.hangupAt.Set();
  // Each of header gap, late and noise records one FaultMade when reached. With --late-at given
  // but never reached, m_Faults holds 0 < 1 and the run fails.
  const int asked = (m_Options.headerGapMs > 0 ? 1 : 0) + (m_Options.lateAt.Set() ? 1 : 0) +
                    (m_Options.noiseAt.Set() ? 1 : 0);
  if (endingAsked || static_cast<int>(m_Faults.size()) < asked) {
    return Verdict(BoxFailed, what + "; but the fault asked for never came to pass");
  }
  if (m_Faults.empty()) return Verdict(BoxAllMatched, what);
  // Even when every asked fault came, a run with faults is reported as BoxFailed, never as all
  // matched.
  return Verdict(BoxFailed, Join(m_Faults) + " as asked; then " + what);
}

// Matches on kind and n only, so d plays no part at start and request points. A late fault pauses
// and goes on; an ending fault stores its status in m_EndStatus and returns false, with silent
// taking precedence over power loss, then hang-up. A stop during the late pause also ends the box,
// through Fail.
bool TStrictBox::Speak(const TFaultPoint& here) {
  const auto at = [&](const TFaultPoint& p) { return p.kind == here.kind && p.n == here.n; };
  if (at(m_Options.lateAt)) {
    FaultMade("was " + std::to_string(m_Options.lateMs) + " ms late with " +
              here.RequestName(m_Role));
    if (!m_Line.Pause(m_Options.lateMs)) {
      m_Ended = true;
      m_EndStatus = Fail("stopped while late");
      return false;
    }
  }
  TEnding ending = TEnding::None;
  if (at(m_Options.silentAt)) {
    ending = TEnding::Silent;
  } else if (at(m_Options.powerLossAt)) {
    ending = TEnding::PowerLoss;
  } else if (at(m_Options.hangupAt)) {
    ending = TEnding::HangUp;
  }
  if (ending == TEnding::None) return true;
  m_EndStatus = EndWith(ending, here);
  return false;
}

// Late and noise faults act here and let the message go on, and the late pause ignores an
// interruption. End is answered at once as End; the other endings answer Stop and are carried out
// afterwards by EndAfterAnswer.
TStrictBox::TAnswer TStrictBox::Answer(int message, int stored) {
  const auto at = [&](const TFaultPoint& p) { return p.IsMessage(message, stored); };
  const TFaultPoint here{TFaultPoint::TKind::Message, message, stored};
  if (at(m_Options.lateAt)) {
    FaultMade("was " + std::to_string(m_Options.lateMs) + " ms late " + here.Describe(m_Role));
    (void)m_Line.Pause(m_Options.lateMs);
  }
  if (at(m_Options.noiseAt)) {
    FaultMade("heard only noise from then on, " + here.Describe(m_Role));
    m_Line.TurnToNoise();
  }
  // Set on every call, so EndAfterAnswer always describes the most recent message point, with no
  // ending pending unless one matched.
  m_Pending = here;
  m_PendingEnding = TEnding::None;
  if (at(m_Options.endAt)) {
    m_PendingEnding = TEnding::End;
    return TAnswer::End;
  }
  if (at(m_Options.silentAt)) {
    m_PendingEnding = TEnding::Silent;
  } else if (at(m_Options.powerLossAt)) {
    m_PendingEnding = TEnding::PowerLoss;
  } else if (at(m_Options.hangupAt)) {
    m_PendingEnding = TEnding::HangUp;
  }
  return m_PendingEnding == TEnding::None ? TAnswer::Go : TAnswer::Stop;
}

// Meaningful only after Answer has run for the message that was interrupted; it applies the ending
// chosen there.
int TStrictBox::EndAfterAnswer() {
  return EndWith(m_PendingEnding, m_Pending);
}

// Marks the box ended and builds the verdict text. A hang-up closes the line through the box's
// callback and returns without lingering. Power loss first writes its zero bytes, and every ending
// other than hang-up then lingers. Unlike Fail, the tool's trailing byte count is reported even
// when it is 0.
int TStrictBox::EndWith(TEnding ending, const TFaultPoint& here) {
  m_Ended = true;
  const bool dl = m_Role == TStrictRole::Dl;
  std::string text;
  switch (ending) {
    case TEnding::End:
      text = dl ? "wrote END instead of OK_TO_SEND" : "answered with ZFIN instead of ZRPOS";
      break;
    case TEnding::Silent:
      text = "went silent";
      break;
    case TEnding::PowerLoss:
      text = "lost power (seven 0x00 bytes)";
      break;
    case TEnding::HangUp:
      text = "hung up the line";
      break;
    case TEnding::None:
      break;
  }
  text += " " + here.Describe(m_Role) + " as asked";
  if (!m_Faults.empty()) text = Join(m_Faults) + " as asked; then " + text;
  Say("fault: %s", text.c_str());
  if (ending == TEnding::HangUp) {
    if (m_Box.hangUp) {
      m_Box.hangUp();
    } else {
      text += " (but there is no line to hang up)";
    }
    return Verdict(BoxFailed, text);
  }
  if (ending == TEnding::PowerLoss) {
    // Seven zero bytes, the line image of a power loss described in the help text.
    static const uint8_t kZeros[7] = {};
    (void)m_Line.Write(kZeros, sizeof kZeros);
  }
  if (m_Options.quietMs > 0) m_Line.WatchQuietAfterFault(m_Options.quietMs);
  const TStrictLine::TLinger linger = m_Line.Linger(m_Options.quietMs);
  text += "; the tool then sent " + std::to_string(linger.bytes) + " bytes " + linger.how;
  return Verdict(BoxFailed, text);
}
