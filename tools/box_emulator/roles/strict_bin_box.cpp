// The ".bin" box as the box in the field plays it: a wake byte, the first request, the image
// header, then for each partition a query, its header, a data request and its data, and a
// closing packet; every request and answer one ZModem file, spoken by an engine of its own
// that forgives nothing beyond what ZModem itself recovers. Only the first request is
// repeated, and only while the tool has said nothing at all.

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/box_emulator/strict_box.h"
#include "tools/box_emulator/strict_zmodem.h"

namespace {

using Clock = std::chrono::steady_clock;
using TBytes = std::vector<uint8_t>;

constexpr uint8_t kWakeByte = 0x0D;
constexpr uint32_t kPacketCapacity = 1024;

class TStrictBinBox final : public TStrictBox, private TStrictZModem::THook {
 public:
  TStrictBinBox(TBoxContext& box, const TStrictOptions& options, TBytes image)
      : TStrictBox(box, options, TStrictRole::Bin),
        m_ZModem(m_Line),
        m_Image(std::move(image)),
        m_Count(BinPartitionCount(m_Image.size())) {
    m_ZModem.SetStopCheck([this] { return m_Line.Finished(); });
  }

  int Run();

 private:
  TAction AtReceive(int stored) override;
  bool SendFirstRequest();
  // Request `n`, after the box's turnaround and its faults; false once the box has ended.
  bool SendRequest(int n, const TBytes& packet, const std::string& what);
  // The tool's message `n`: its length, or nothing once the box has ended.
  std::optional<uint32_t> Receive(int n, uint8_t* buffer, uint32_t capacity, uint32_t expected,
                                  const std::string& what);

  TStrictZModem m_ZModem;
  TBytes m_Image;
  int m_Count;
  int m_Message = 0;  // the tool's message being received, from 1
  int m_Status = BoxFailed;
  int m_HeaderWaitsTimedOut = 0;
};

TStrictZModem::THook::TAction TStrictBinBox::AtReceive(int stored) {
  return AnswerAs<TAction>(m_Message, stored);
}

bool TStrictBinBox::SendFirstRequest() {
  const TBytes first = m_Options.forced ? TBytes{9, 3, 0, 0} : TBytes{3, 0, 0, 0};
  // Until the tool says something, the box's waits end after the wake period.
  m_Line.LimitWaitWhileUnheard(m_Options.wakeMs);
  for (int attempt = 1;; ++attempt) {
    const auto started = Clock::now();
    Say("wake byte and first request, attempt %d", attempt);
    (void)m_Line.Write(&kWakeByte, 1);
    if (attempt == 1 && !Speak({TFaultPoint::TKind::Request, 1})) {
      m_Status = EndStatus();
      return false;
    }
    if (m_ZModem.SendBuffer(first.data(), static_cast<uint32_t>(first.size())) == 0) break;
    if (m_Line.Heard() > 0) {
      m_Status = Fail("the first request was not delivered");
      return false;
    }
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    if (!m_Line.Pause(std::max<int>(0, m_Options.wakeMs - static_cast<int>(spent)))) {
      m_Status = Fail("no answer to the first request");
      return false;
    }
    if (m_Line.Heard() > 0) {
      m_Status = Fail("the tool answered the first request after the box had given up on it");
      return false;
    }
  }
  m_Line.LimitWaitWhileUnheard(0);
  return true;
}

bool TStrictBinBox::SendRequest(int n, const TBytes& packet, const std::string& what) {
  if (m_Options.turnaroundMs > 0 && !m_Line.Pause(m_Options.turnaroundMs)) {
    m_Status = Fail("stopped before the " + what);
    return false;
  }
  if (!Speak({TFaultPoint::TKind::Request, n})) {
    m_Status = EndStatus();
    return false;
  }
  Say("request %d: %s", n, what.c_str());
  if (m_ZModem.SendBuffer(packet.data(), static_cast<uint32_t>(packet.size())) != 0) {
    m_Status = Fail("the " + what + " (request " + std::to_string(n) + ") was not delivered");
    return false;
  }
  return true;
}

std::optional<uint32_t> TStrictBinBox::Receive(int n, uint8_t* buffer, uint32_t capacity,
                                               uint32_t expected, const std::string& what) {
  m_Message = n;
  const std::string name = what + " (message " + std::to_string(n) + ")";
  const int result = m_ZModem.ReceiveBuffer(buffer, capacity, this);
  if (result == TStrictZModem::kInterrupted) {
    m_Status = EndAfterAnswer();
    return std::nullopt;
  }
  const uint32_t count = m_ZModem.LastCount();
  Say("received %s: result %d, %u bytes", name.c_str(), result, count);
  if (result < 0) {
    m_Status = Fail(name + ": the receive failed");
    return std::nullopt;
  }
  if (!m_ZModem.LastOffered()) {
    m_Status = Fail(name + ": the tool ended without a file");
    return std::nullopt;
  }
  // Result 2 is a file that came whole although a header wait on the way timed out.
  if (result == 2 && count != 2) ++m_HeaderWaitsTimedOut;
  if (count != expected) {
    m_Status =
        Fail(name + ": " + std::to_string(count) + " bytes, expected " + std::to_string(expected));
    return std::nullopt;
  }
  return count;
}

int TStrictBinBox::Run() {
  if (m_Options.startDelayMs > 0 && !m_Line.Pause(m_Options.startDelayMs)) {
    return Fail("stopped before the box spoke");
  }
  if (!Speak({TFaultPoint::TKind::Start})) return EndStatus();
  if (!SendFirstRequest()) return m_Status;

  uint8_t packet[kPacketCapacity];
  const auto headerLength = Receive(1, packet, kPacketCapacity, 14, "image header");
  if (!headerLength) return m_Status;
  if (std::string fault = CheckBinImageHeader(packet, *headerLength, m_Count); !fault.empty()) {
    return Fail(fault);
  }

  TBytes data(kBinPartition);
  int request = 1;
  int message = 1;
  for (int index = 0; index < m_Count; ++index) {
    const std::string partition = "partition " + std::to_string(index);
    const uint8_t i = static_cast<uint8_t>(index);
    if (!SendRequest(++request, {7, i, 0, 0}, "query for " + partition)) return m_Status;
    const uint32_t size = BinPartitionSize(m_Image.size(), index);
    const auto length = Receive(++message, packet, kPacketCapacity, 19, partition + " header");
    if (!length) return m_Status;
    if (std::string fault = CheckBinPartitionHeader(packet, *length, index, size); !fault.empty()) {
      return Fail(fault);
    }
    if (!SendRequest(++request, {9, 1, 0, 0}, "data request for " + partition)) return m_Status;
    if (!Receive(++message, data.data(), kBinPartition, size, partition + " data")) {
      return m_Status;
    }
    if (size > 0 &&
        std::memcmp(data.data(), m_Image.data() + uint64_t{kBinPartition} * i, size) != 0) {
      return Fail(partition + ": the data differ from the image");
    }
  }
  // Anything but a partition query ends the download.
  if (!SendRequest(++request, {9, 0, 0, 0}, "closing packet")) return m_Status;
  std::string text = "all " + std::to_string(m_Count) + " partitions matched (" +
                     std::to_string(m_Image.size()) + " bytes)";
  if (m_HeaderWaitsTimedOut > 0) {
    text += ", " + std::to_string(m_HeaderWaitsTimedOut) + " files after a header time-out";
  }
  return Succeed(text);
}


int RunStrictBinBox(TBoxContext& box) {
  TStrictOptions options;
  if (int status = ParseStrictOptions(TStrictRole::Bin, box.args, options); status != 0) {
    return status;
  }
  TBytes image;
  if (!ReadWholeFile(box.image, image)) {
    std::fprintf(stderr, "box-emulator bin: cannot read %s\n", box.image.c_str());
    return BoxUsage;
  }
  TStrictBinBox bin(box, options, std::move(image));
  return bin.Run();
}

const TBoxRoleRegistration kRole({"bin", true, RunStrictBinBox, nullptr});

}  // namespace
