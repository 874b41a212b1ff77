// The ".dl" box: asks for software with a DownloadInfoRequest, checks the tool's
// DownloadInfoResponse against the image file, then requests the modules window by window
// and compares every block with the image. It decodes the image and the tool's messages
// with code of its own, so that a fault shared with the tool's encoder cannot pass. Only the
// datagram link is shared: both ends speak the same one.

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dsmcc/sdl_link.h"
#include "tools/box_emulator/box_checks.h"
#include "tools/box_emulator/box_roles.h"
#include "tools/box_emulator/strict_box.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TDlBoxOptions {
  TDlRequestPlan request;
  uint8_t firstReason = 1;
  bool wrongDownloadId = false;
  int requestModule = -1;  // -1: start with module 0
  long finishAfter = -1;   // blocks, then reason 5
  long stopAfter = -1;     // blocks, then no answer at all
  long nakEvery = 0;       // every n-th received datagram is refused
  long damageBlock = 0;    // this block (counted from 1) is damaged past the link's CRC
  bool silent = false;
  int repeatMs = 1000;  // pause between repetitions of the first request
  int answerTimeoutMs = 10000;
};

// The box's side of the line as its link sees it.
// - It keeps what has arrived when the link purges: the tool sends the next block's header
//   right after the END of the previous one, and a box that threw away what came in while
//   it was still checking a block would lose that header.
// - Its reads wait between bytes, not for the whole read (see Read).
// - It refuses every n-th datagram by damaging it on its way in, so that the link answers
//   it with NAK as it would a datagram hit on the line. A datagram is recognised by the
//   link's own reads: its type byte, its length byte, then length + 2 bytes.
class TBoxPort final : public TBytePort {
 public:
  TBoxPort(TBytePort& inner, long nakEvery) : m_Inner(inner), m_Every(nakEvery) {}
  bool IsOpen() const override { return m_Inner.IsOpen(); }
  bool Write(const void* data, std::size_t length) override {
    if (length == 7 && static_cast<const uint8_t*>(data)[0] == 0x00) {
      // A length header: where a message begins, in time and in line bytes.
      headerAt = std::chrono::steady_clock::now();
      writtenBeforeHeader = this->written;
      readBeforeHeader = read;
    }
    const bool written = m_Inner.Write(data, length);
    if (written) this->written += static_cast<long>(length);
    return written;
  }
  void Purge() override {}
  void Close() override { m_Inner.Close(); }
  int Read(void* buffer, std::size_t wanted, int timeoutMs) override {
    auto* p = static_cast<uint8_t*>(buffer);
    int got = m_Inner.Read(p, wanted, timeoutMs);
    // The box's serial driver waits `timeoutMs` between bytes rather than for the whole
    // read, so a datagram held up on a busy line still arrives whole.
    while (got > 0 && static_cast<std::size_t>(got) < wanted) {
      const int more = m_Inner.Read(p + got, wanted - static_cast<std::size_t>(got), timeoutMs);
      if (more <= 0) break;
      got += more;
    }
    if (got > 0) read += got;
    if (wanted == 1 && got == 1) {
      m_Previous = m_Last;
      m_Last = p[0];
      return got;
    }
    const bool payload = m_Previous == 0x01 && m_Last <= 128 && wanted == m_Last + 2u;
    m_Previous = m_Last = -1;
    if (payload && got == static_cast<int>(wanted) && m_Every > 0 && ++m_Datagrams % m_Every == 0) {
      p[wanted - 1] ^= 0x5A;
      ++refused;
    }
    return got;
  }
  long refused = 0;
  long written = 0;                                // bytes the box put on the line
  long read = 0;                                   // bytes the box took from it
  std::chrono::steady_clock::time_point headerAt;  // the last length header written
  long writtenBeforeHeader = 0;
  long readBeforeHeader = 0;

 private:
  TBytePort& m_Inner;
  long m_Every;
  long m_Datagrams = 0;
  int m_Last = -1;
  int m_Previous = -1;
};

class TDlBox {
 public:
  TDlBox(TBoxContext& box, const TDlBoxOptions& options, const TBoxImage& image)
      : m_Box(box),
        m_Options(options),
        m_Image(image),
        m_Port(box.line, options.nakEvery),
        m_Link(m_Port),
        m_Buffer(131072) {}

  int Run();

 private:
  void Say(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int Verdict(int status, const std::string& text) { return DlVerdict(status, text); }
  int Fail(const std::string& text) { return Verdict(BoxFailed, "FAILED: " + text); }
  // Whether the emulator is stopping: its line takes no more writes, not even empty ones.
  bool Stopping() {
    static const uint8_t nothing = 0;
    return !m_Box.line.Write(&nothing, 0);
  }
  // Sleeps `ms` on the line; false when the emulator is stopping or the line is gone.
  bool Pause(int ms);
  // Sends a request; one the tool did not take (it was still busy with a block, or the
  // line damaged it) is sent again for a few seconds.
  int SendRequest(const std::vector<uint8_t>& message);

  TBoxContext& m_Box;
  const TDlBoxOptions& m_Options;
  const TBoxImage& m_Image;
  TBoxPort m_Port;
  TSdlLink m_Link;
  std::vector<uint8_t> m_Buffer;
  TDlResponseFacts m_Facts;
  uint32_t m_DownloadId = 0;  // named in the requests
  std::vector<std::vector<uint8_t>> m_Received;
  long m_RequestsRepeated = 0;   // requests sent again because the tool did not take them
  long m_Damaged = 0;            // blocks that came damaged
  long m_AskedAgain = 0;         // windows after which the box asked again
  long m_BlocksSeen = 0;         // blocks the link delivered
  Clock::time_point m_Answered;  // the DownloadInfoRequest's header that the tool took
  long m_WrittenBefore = 0;      // line bytes before that
  long m_ReadBefore = 0;
};

// How often the box asks again without getting anything before it gives up.
constexpr int kMaxAsks = 6;
// Requests the tool broke off, before the box stops repeating its first request.
constexpr long kMaxRequestFailures = 20;
// How long a request is offered to a tool that does not take it.
constexpr int kRequestPatienceMs = 5000;
// The tool sends the first block of a window right after the request and each next one right
// after the previous one: a longer pause means it has stopped.
constexpr int kBlockWaitMs = 1000;

void TDlBox::Say(const char* format, ...) {
  if (!m_Box.verbose) return;
  std::fprintf(stderr, "dl box: ");
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\n");
}

bool TDlBox::Pause(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    if (left <= 0) break;
    uint8_t stray[64];
    const auto before = Clock::now();
    const int got = m_Box.line.Read(stray, sizeof stray, left);
    if (got < 0) return false;
    // A read that comes back empty long before its time means the emulator is stopping.
    if (got == 0 && Clock::now() - before < std::chrono::milliseconds(left / 2)) return false;
  }
  return true;
}

int TDlBox::SendRequest(const std::vector<uint8_t>& message) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kRequestPatienceMs);
  for (bool first = true;; first = false) {
    if (!first) ++m_RequestsRepeated;
    const int result =
        m_Link.sdlTransmitData(message.data(), static_cast<uint32_t>(message.size()), 100);
    if (result == SdlOk || Clock::now() >= deadline || Stopping()) return result;
  }
}

int TDlBox::Run() {
  if (m_Options.silent) {
    Say("staying silent");
    while (Pause(1000)) {
    }
    return Verdict(BoxFailed, "stayed silent as asked");
  }

  // A box repeats its first request until somebody answers, and asks again when the answer
  // comes damaged.
  const std::vector<uint8_t> request = DlInfoRequest(m_Options.request);
  int result = SdlTimedOut;
  uint32_t length = 0;
  std::string damage;
  for (int asked = 0;; ++asked) {
    if (asked > kMaxAsks) return Fail("no DownloadInfoResponse: " + damage);
    if (asked > 0) {
      Say("DownloadInfoRequest again");
      result = SendRequest(request);
      if (result != SdlOk) return Fail("no DownloadInfoResponse: " + damage);
    }
    for (int attempt = 1; asked == 0; ++attempt) {
      Say("DownloadInfoRequest, attempt %d", attempt);
      const auto started = Clock::now();
      result = m_Link.sdlTransmitData(request.data(), static_cast<uint32_t>(request.size()), 100);
      if (result == SdlOk) {
        // The download starts with the header the tool answered: the time and the line's
        // bytes before it are the wait for a tool, not the download.
        m_Answered = m_Port.headerAt;
        m_WrittenBefore = m_Port.writtenBeforeHeader;
        m_ReadBefore = m_Port.readBeforeHeader;
        break;
      }
      // Only a tool that never answers is waited for without end; one that took part of the
      // request and then broke off gets a bounded number of new tries.
      if (result != SdlTimedOut && ++m_RequestsRepeated > kMaxRequestFailures)
        return Fail("DownloadInfoRequest not taken: link result " + std::to_string(result));
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      if (!Pause(std::max<int>(0, m_Options.repeatMs - static_cast<int>(spent.count())))) {
        return Fail("stopped before the tool answered");
      }
    }
    length = static_cast<uint32_t>(m_Buffer.size());
    result = m_Link.sdlReceiveData(m_Buffer.data(), length, m_Options.answerTimeoutMs, 100);
    if (result == SdlOk && DlResponseIntact(m_Buffer.data(), length)) break;
    damage = result != SdlOk ? "link result " + std::to_string(result) : "CRC-16 wrong";
    Say("DownloadInfoResponse damaged (%s): asking again", damage.c_str());
  }
  if (const std::string why =
          CheckDlResponse(m_Buffer.data(), length, m_Image, m_Options.request, m_Facts);
      !why.empty()) {
    return Fail(why);
  }
  m_DownloadId = m_Facts.downloadId;
  Say("DownloadInfoResponse matches the image: downloadId %08X, blockSize %u, windowSize %u",
      m_DownloadId, m_Facts.blockSize, m_Facts.windowSize);

  // From here on the box knows only what the response told it: module sizes, block size and
  // window. It asks for the first block it still needs after every window, and takes a block
  // only when its CRC-32, its length and its number are right.
  m_Received.assign(m_Facts.sizes.size(), {});
  TDlBlockCursor want{0, 0, 0};
  long blocks = 0;
  int asksWithoutProgress = 0;
  std::string problem;
  const uint32_t realId = m_DownloadId;
  const int blockWait = std::min(m_Options.answerTimeoutMs, kBlockWaitMs);
  for (bool first = true;; first = false) {
    TDlBlockCursor peek = want, next;
    uint32_t expected = 0;
    const bool done = !NextDlBlock(m_Facts, peek, next, expected);
    uint8_t reason = 2;
    uint16_t askModule = want.module, askBlock = want.block;
    if (first) {
      reason = m_Options.firstReason;
      askModule = m_Options.requestModule >= 0 ? static_cast<uint16_t>(m_Options.requestModule) : 0;
      askBlock = 0;
      if (m_Options.wrongDownloadId) m_DownloadId = realId + 1;
    } else if (done || (m_Options.finishAfter >= 0 && blocks >= m_Options.finishAfter)) {
      reason = 5;
    }
    Say("DownloadDataRequest reason %u, module %u, block %u", reason, askModule, askBlock);
    result = SendRequest(DlDataRequest(m_DownloadId, reason, askModule, askBlock));
    m_DownloadId = realId;
    if (result != SdlOk) {
      const std::string what = reason == 5 ? std::string("the last DownloadDataRequest")
                                           : "block " + std::to_string(want.block) + " of module " +
                                                 std::to_string(want.module);
      return Fail(what == "the last DownloadDataRequest"
                      ? what + " not taken: link result " + std::to_string(result)
                      : "no " + what + ": the tool took no request (link result " +
                            std::to_string(result) + ")");
    }
    if (reason == 5) break;

    // The blocks the tool sends for this request, as it cuts them.
    TDlBlockCursor tool = DlBlockAt(m_Facts, askModule, askBlock);
    bool damaged = false;
    bool progress = false;
    bool expecting = false;  // whether the tool has any block to send for this request
    for (int inWindow = 0; inWindow < m_Facts.windowSize; ++inWindow) {
      TDlBlockCursor sent;
      uint32_t sentLength = 0;
      if (!NextDlBlock(m_Facts, tool, sent, sentLength)) break;
      expecting = true;
      if (m_Options.stopAfter >= 0 && blocks >= m_Options.stopAfter) {
        Say("no more answers after %ld blocks", blocks);
        // Ignore the tool until it gives up and the line has been quiet for a second.
        uint8_t ignored[256];
        while (m_Box.line.Read(ignored, sizeof ignored, 1000) > 0) {
        }
        return Verdict(BoxFailed,
                       "stopped answering after " + std::to_string(blocks) + " blocks as asked");
      }
      length = static_cast<uint32_t>(m_Buffer.size());
      result = m_Link.sdlReceiveData(m_Buffer.data(), length, blockWait, 100);
      if (result != SdlOk) {
        if (Stopping()) return Fail("stopped while the tool was sending");
        problem = "link result " + std::to_string(result);
        // Nothing came: the tool has stopped sending this window.
        if (!m_Link.HeaderAccepted()) break;
        Say("block %u of module %u: %s", sent.block, sent.module, problem.c_str());
        damaged = true;
        ++m_Damaged;
        continue;
      }
      if (++m_BlocksSeen == m_Options.damageBlock) {
        // As if the line had beaten the link's CRC-16: only the CRC-32 can tell.
        m_Buffer[length - 1] ^= 0x01;
      }
      TDlBlockCursor wantNext = want;
      TDlBlockCursor needed;
      uint32_t neededLength = 0;
      if (!NextDlBlock(m_Facts, wantNext, needed, neededLength)) continue;  // a block past the end
      std::string why;
      switch (CheckDlBlock(m_Buffer.data(), length, m_Facts, needed, neededLength, why)) {
        case TDlBlockCheck::Taken:
          m_Received[needed.module].insert(m_Received[needed.module].end(), m_Buffer.begin() + 18,
                                           m_Buffer.begin() + 18 + neededLength);
          want = wantNext;
          ++blocks;
          progress = true;
          break;
        case TDlBlockCheck::Damaged:
          Say("%s", why.c_str());
          problem = why;
          damaged = true;
          ++m_Damaged;
          break;
        case TDlBlockCheck::Elsewhere:
          // After a damaged block the tool goes on with the window; the box waits for the
          // one it needs. Without damage the tool has sent the wrong block.
          if (!damaged) return Fail(why);
          break;
        case TDlBlockCheck::Wrong:
          return Fail(why);
      }
    }
    // A request past the last block (an image without modules) brings nothing, as it should.
    if (!expecting) continue;
    if (progress) {
      asksWithoutProgress = 0;
    } else if (++asksWithoutProgress > kMaxAsks) {
      return Fail("no block " + std::to_string(want.block) + " of module " +
                  std::to_string(want.module) + ": " + problem);
    }
    if (damaged || !progress) ++m_AskedAgain;
  }

  TDlBlockCursor peek = want, next;
  uint32_t expected = 0;
  const bool done = !NextDlBlock(m_Facts, peek, next, expected);
  if (m_Options.finishAfter >= 0 && !done) {
    return Verdict(BoxFailed,
                   "finished early after " + std::to_string(blocks) + " blocks as asked");
  }
  // The verdict: every module byte for byte as the image has it.
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < m_Image.modules.size(); ++i) {
    if (i >= m_Received.size() || m_Received[i] != m_Image.modules[i].sent) {
      return Fail("module " + std::to_string(i) + " differs from the image");
    }
    bytes += m_Received[i].size();
  }
  // For benchmarks: when the download began (the steady clock is the system's monotonic
  // one, which other processes read too) and the bytes the line carried since.
  std::printf("dl timing: answered_at=%.6f to_box=%ld to_tool=%ld\n",
              std::chrono::duration<double>(m_Answered.time_since_epoch()).count(),
              m_Port.read - m_ReadBefore, m_Port.written - m_WrittenBefore);
  return Verdict(BoxAllMatched, "all " + std::to_string(m_Image.modules.size()) +
                                    " modules matched (" + std::to_string(bytes) + " bytes in " +
                                    std::to_string(blocks) + " blocks, " +
                                    std::to_string(m_Port.refused) + " datagrams refused, " +
                                    std::to_string(m_Damaged) + " blocks damaged, " +
                                    std::to_string(m_AskedAgain) + " windows asked again, " +
                                    std::to_string(m_RequestsRepeated) + " requests repeated)");
}

bool ParseNumber(const std::string& text, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtol(text.c_str(), &end, 0);
  return *end == '\0' && out >= 0;
}

int Usage(const std::string& why) {
  std::fprintf(stderr, "box-emulator dl: %s\n", why.c_str());
  return BoxUsage;
}


void PrintDlBoxOptions() {
  std::printf(
      "  --buffer-size N       bufferSize of the DownloadInfoRequest (default 65536)\n"
      "  --max-block-size N    maximumBlockSize of the DownloadInfoRequest (default 0)\n"
      "  --no-hw-descriptor    leave the hardware descriptor out of the request\n"
      "  --first-reason N      downloadReason of the first DownloadDataRequest (default 1)\n"
      "  --wrong-download-id   the first DownloadDataRequest names another download\n"
      "  --request-module N    the first DownloadDataRequest names module N\n"
      "  --finish-after N      send downloadReason 5 after the window holding block N\n"
      "  --stop-after N        stop answering after N blocks\n"
      "  --nak-every N         refuse every N-th datagram received (the link sends NAK)\n"
      "  --damage-block N      damage the N-th block received past the link's CRC, so that\n"
      "                        only its CRC-32 shows it (the box asks for it again)\n"
      "  --silent              never send anything\n"
      "  --repeat-ms N         pause between repetitions of the first request (default 1000)\n"
      "  --answer-timeout-ms N wait this long for each answer of the tool (default 10000)\n");
  PrintStrictOptions(TStrictRole::Dl);
}

int RunDlBox(TBoxContext& box) {
  TDlBoxOptions o;
  const std::vector<std::string>& a = box.args;
  for (std::size_t i = 0; i < a.size(); ++i) {
    long v = 0;
    auto number = [&]() {
      if (i + 1 >= a.size() || !ParseNumber(a[i + 1], v)) return false;
      ++i;
      return true;
    };
    if (a[i] == "--no-hw-descriptor") {
      o.request.hardwareDescriptor = false;
    } else if (a[i] == "--wrong-download-id") {
      o.wrongDownloadId = true;
    } else if (a[i] == "--silent") {
      o.silent = true;
    } else if (a[i] == "--buffer-size" && number() && v <= 0xFFFFFFFFL) {
      o.request.bufferSize = static_cast<uint32_t>(v);
    } else if (a[i] == "--max-block-size" && number() && v <= 0xFFFF) {
      o.request.maximumBlockSize = static_cast<uint16_t>(v);
    } else if (a[i] == "--first-reason" && number() && v <= 0xFF) {
      o.firstReason = static_cast<uint8_t>(v);
    } else if (a[i] == "--request-module" && number() && v <= 0xFFFF) {
      o.requestModule = static_cast<int>(v);
    } else if (a[i] == "--finish-after" && number()) {
      o.finishAfter = v;
    } else if (a[i] == "--stop-after" && number()) {
      o.stopAfter = v;
    } else if (a[i] == "--nak-every" && number() && v > 0) {
      o.nakEvery = v;
    } else if (a[i] == "--damage-block" && number() && v > 0) {
      o.damageBlock = v;
    } else if (a[i] == "--repeat-ms" && number()) {
      o.repeatMs = static_cast<int>(v);
    } else if (a[i] == "--answer-timeout-ms" && number() && v > 0) {
      o.answerTimeoutMs = static_cast<int>(v);
    } else {
      return Usage("unknown option or bad value: " + a[i]);
    }
  }
  TBoxImage image;
  std::string why;
  if (!LoadDlImage(box.image, image, why)) return Usage(why);
  TDlBox dl(box, o, image);
  return dl.Run();
}

const TBoxRoleRegistration kRole({"dl", false, RunDlBox, PrintDlBoxOptions});

}  // namespace
