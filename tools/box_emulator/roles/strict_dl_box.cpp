// The ".dl" box as the box in the field plays it: DownloadInfoRequest, DownloadInfoResponse,
// then one DownloadDataRequest per window, over a datagram link of its own that forgives
// nothing. Only the first request is repeated, and only while the tool has said nothing at
// all; after that every failure, and every block whose CRC-32 is wrong, ends the box.

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tools/box_emulator/strict_box.h"
#include "tools/box_emulator/strict_link.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every wait for a control byte or a datagram, as the tool's link waits.
constexpr int kByteTimeoutMs = 100;
constexpr uint32_t kMessageCapacity = 131072;

class TStrictDlBox final : public TStrictBox, private TStrictLink::THook {
 public:
  TStrictDlBox(TBoxContext& box, const TStrictOptions& options, const TBoxImage& image)
      : TStrictBox(box, options, TStrictRole::Dl),
        m_Link(m_Line),
        m_Image(image),
        m_Buffer(kMessageCapacity) {}

  int Run();

 private:
  TAction BeforeOkToSend(int stored) override;
  // The first request, repeated while the tool has said nothing; false once the box failed.
  bool SendFirstRequest();
  // The tool's message `n` into m_Buffer: the link's result, or TStrictLink::Interrupted
  // after a fault of the box's own.
  int ReceiveMessage(int n, int headerTimeoutMs, uint32_t& length);
  std::string LinkFailure(int result, uint32_t length, int headerTimeoutMs) const;

  TStrictLink m_Link;
  const TBoxImage& m_Image;
  std::vector<uint8_t> m_Buffer;
  int m_Message = 0;  // the tool's message being received, from 1
};

TStrictLink::THook::TAction TStrictDlBox::BeforeOkToSend(int stored) {
  return AnswerAs<TAction>(m_Message, stored);
}

int TStrictDlBox::ReceiveMessage(int n, int headerTimeoutMs, uint32_t& length) {
  m_Message = n;
  length = static_cast<uint32_t>(m_Buffer.size());
  return m_Link.Receive(m_Buffer.data(), length, headerTimeoutMs, kByteTimeoutMs, this);
}

std::string TStrictDlBox::LinkFailure(int result, uint32_t length, int headerTimeoutMs) const {
  if (!m_Link.HeaderAccepted() && result == TStrictLink::TimedOut) {
    return "no length header within " + std::to_string(headerTimeoutMs) + " ms";
  }
  return "link result " + std::to_string(result) + " after " + std::to_string(length) + " bytes";
}

bool TStrictDlBox::SendFirstRequest() {
  const std::vector<uint8_t> request = DlInfoRequest(m_Options.request);
  for (int attempt = 1;; ++attempt) {
    Say("DownloadInfoRequest, attempt %d", attempt);
    const auto started = Clock::now();
    const int result =
        m_Link.Transmit(request.data(), static_cast<uint32_t>(request.size()), kByteTimeoutMs);
    if (result == TStrictLink::Ok) return true;
    if (m_Line.Heard() > 0) {
      Fail("DownloadInfoRequest not taken: link result " + std::to_string(result));
      return false;
    }
    // Nobody has answered anything yet: the tool is not listening. Start over.
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    if (!m_Line.Pause(std::max<int>(0, m_Options.wakeMs - static_cast<int>(spent)))) {
      Fail("no answer to the DownloadInfoRequest");
      return false;
    }
    if (m_Line.Heard() > 0) {
      Fail("the tool answered the DownloadInfoRequest after the box had given up on it");
      return false;
    }
  }
}

int TStrictDlBox::Run() {
  if (m_Options.headerGapMs > 0) {
    m_Link.SetHeaderGap(m_Options.headerGapMs);
    FaultMade("wrote its length headers with " + std::to_string(m_Options.headerGapMs) +
              " ms between bytes");
  }
  if (m_Options.startDelayMs > 0 && !m_Line.Pause(m_Options.startDelayMs)) {
    return Fail("stopped before the box spoke");
  }
  if (!Speak({TFaultPoint::TKind::Start}) || !Speak({TFaultPoint::TKind::Request, 1})) {
    return EndStatus();
  }
  int request = 1;
  if (!SendFirstRequest()) return BoxFailed;

  uint32_t length = 0;
  int result = ReceiveMessage(1, m_Options.responseTimeoutMs, length);
  if (result == TStrictLink::Interrupted) return EndAfterAnswer();
  if (result != TStrictLink::Ok) {
    return Fail("DownloadInfoResponse: " +
                LinkFailure(result, length, m_Options.responseTimeoutMs));
  }
  TDlResponseFacts facts;
  if (std::string why = CheckDlResponse(m_Buffer.data(), length, m_Image, m_Options.request, facts);
      !why.empty()) {
    return Fail(why);
  }
  Say("DownloadInfoResponse matches the image: downloadId %08X, blockSize %u, windowSize %u",
      facts.downloadId, facts.blockSize, facts.windowSize);

  // From here on the box knows only what the response told it. It asks for the module and
  // block that follow the last one it took, and takes exactly the blocks the tool must send.
  std::vector<std::vector<uint8_t>> received(facts.sizes.size());
  TDlBlockCursor want{0, 0, 0};
  uint8_t reason = 1;
  long blocks = 0;
  long windows = 0;
  for (;;) {
    ++request;
    if (m_Options.turnaroundMs > 0 && !m_Line.Pause(m_Options.turnaroundMs)) {
      return Fail("stopped before DownloadDataRequest " + std::to_string(request - 1));
    }
    if (!Speak({TFaultPoint::TKind::Request, request})) return EndStatus();
    Say("DownloadDataRequest %d: reason %u, module %u, block %u", request - 1, reason, want.module,
        want.block);
    const std::vector<uint8_t> ask =
        DlDataRequest(facts.downloadId, reason, want.module, want.block);
    result = m_Link.Transmit(ask.data(), static_cast<uint32_t>(ask.size()), kByteTimeoutMs);
    if (result != TStrictLink::Ok) {
      return Fail("DownloadDataRequest " + std::to_string(request - 1) + " (reason " +
                  std::to_string(reason) + ") not taken: link result " + std::to_string(result));
    }
    if (reason == 5) break;
    ++windows;
    TDlBlockCursor tool = DlBlockAt(facts, want.module, want.block);
    for (int inWindow = 0; inWindow < facts.windowSize; ++inWindow) {
      TDlBlockCursor block;
      uint32_t expected = 0;
      if (!NextDlBlock(facts, tool, block, expected)) break;
      const int message = m_Message + 1;
      const std::string name = "block " + std::to_string(block.block) + " of module " +
                               std::to_string(block.module) + " (message " +
                               std::to_string(message) + ")";
      result = ReceiveMessage(message, m_Options.blockTimeoutMs, length);
      if (result == TStrictLink::Interrupted) return EndAfterAnswer();
      if (result != TStrictLink::Ok) {
        return Fail(name + ": " + LinkFailure(result, length, m_Options.blockTimeoutMs));
      }
      std::string why;
      if (CheckDlBlock(m_Buffer.data(), length, facts, block, expected, why) !=
          TDlBlockCheck::Taken) {
        return Fail(why + " (message " + std::to_string(message) + ")");
      }
      received[block.module].insert(received[block.module].end(), m_Buffer.begin() + 18,
                                    m_Buffer.begin() + 18 + expected);
      ++blocks;
      want = tool;
    }
    TDlBlockCursor peek = want, next;
    uint32_t nextLength = 0;
    reason = NextDlBlock(facts, peek, next, nextLength) ? 2 : 5;
  }

  std::size_t bytes = 0;
  for (std::size_t i = 0; i < m_Image.modules.size(); ++i) {
    if (received[i] != m_Image.modules[i].sent) {
      return Fail("module " + std::to_string(i) + " differs from the image");
    }
    bytes += received[i].size();
  }
  return Succeed("all " + std::to_string(m_Image.modules.size()) + " modules matched (" +
                 std::to_string(bytes) + " bytes in " + std::to_string(blocks) + " blocks, " +
                 std::to_string(windows) + " windows)");
}


int RunStrictDlBox(TBoxContext& box) {
  TStrictOptions options;
  if (int status = ParseStrictOptions(TStrictRole::Dl, box.args, options); status != 0) {
    return status;
  }
  TBoxImage image;
  std::string why;
  if (!LoadDlImage(box.image, image, why)) {
    std::fprintf(stderr, "box-emulator dl: %s\n", why.c_str());
    return BoxUsage;
  }
  TStrictDlBox dl(box, options, image);
  return dl.Run();
}

const TBoxRoleRegistration kRole({"dl", true, RunStrictDlBox, nullptr});

}  // namespace
