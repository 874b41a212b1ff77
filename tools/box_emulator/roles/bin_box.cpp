// The ".bin" box: it wakes the tool with one byte, asks for the image packet, then for each
// partition its header and, after confirming, its data, each request and each answer one
// ZModem file; it decodes what it receives with its own reading of the records and checks
// every partition against the image.

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "session/report.h"
#include "tools/box_emulator/box_checks.h"
#include "tools/box_emulator/box_roles.h"
#include "tools/box_emulator/strict_box.h"
#include "zmodem/zmodem.h"

namespace {

using Clock = std::chrono::steady_clock;
using TBytes = std::vector<uint8_t>;

constexpr uint8_t kWakeByte = 0x0D;
constexpr uint32_t kPartition = kBinPartition;
constexpr uint32_t kPacketCapacity = 1024;
constexpr int kHint = 0;  // the engine keeps hints and does not act on them
// A box whose receive of a partition fails asks for that partition again, a few times.
constexpr int kPartitionAttempts = 4;

struct TBinOptions {
  TBytes first = {3, 0, 0, 0};  // image choose request for image 0
  bool firstIsWrong = false;    // the tool is expected to refuse the first packet
  std::optional<std::vector<int>> order;
  bool reverse = false;
  bool noDataRequest = false;
  bool silent = false;
  int stopAfter = -1;
  int emptyAfter = -1;
  int refuseOnce = -1;  // refuse this partition's data the first time (too small a buffer)
  int quietS = 20;
};

bool ParseInt(const std::string& text, long min, long max, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < min || v > max) return false;
  out = static_cast<int>(v);
  return true;
}

bool ParseHex(const std::string& text, TBytes& out) {
  if (text.empty() || text.size() % 2 != 0 || text.size() > 2 * kPacketCapacity) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = text.substr(i, 2);
    const long v = std::strtol(pair.c_str(), &end, 16);
    if (*end != '\0') return false;
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// 0 when parsed; the exit status otherwise.
int ParseBinOptions(const std::vector<std::string>& args, TBinOptions& o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    const std::string value = hasValue ? args[i + 1] : std::string();
    auto bad = [&] {
      std::fprintf(stderr, "box-emulator bin: bad or missing value for %s\n", a.c_str());
      return BoxUsage;
    };
    int n = 0;
    if (a == "--forced") {
      o.first = {9, 3, 0, 0};
    } else if (a == "--image") {
      if (!hasValue || !ParseInt(value, 0, 0xFFFF, n)) return bad();
      o.first = {3, 0, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
      o.firstIsWrong = n != 0;  // the split makes image 0 only
      ++i;
    } else if (a == "--first-packet") {
      if (!hasValue || !ParseHex(value, o.first)) return bad();
      o.firstIsWrong =
          !((o.first[0] == 3 && o.first.size() >= 4 && o.first[2] == 0 && o.first[3] == 0) ||
            (o.first[0] == 9 && o.first.size() >= 2 && o.first[1] == 3));
      ++i;
    } else if (a == "--order") {
      if (!hasValue) return bad();
      std::vector<int> order;
      std::size_t start = 0;
      while (start <= value.size()) {
        const std::size_t comma = value.find(',', start);
        const std::string item =
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!ParseInt(item, 0, 255, n)) return bad();
        order.push_back(n);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      o.order = order;
      ++i;
    } else if (a == "--reverse") {
      o.reverse = true;
    } else if (a == "--no-data-request") {
      o.noDataRequest = true;
    } else if (a == "--silent") {
      o.silent = true;
    } else if (a == "--stop-after") {
      if (!hasValue || !ParseInt(value, 0, 255, o.stopAfter)) return bad();
      ++i;
    } else if (a == "--empty-after") {
      if (!hasValue || !ParseInt(value, 0, 255, o.emptyAfter)) return bad();
      ++i;
    } else if (a == "--refuse-data-once") {
      if (!hasValue || !ParseInt(value, 0, 255, o.refuseOnce)) return bad();
      ++i;
    } else if (a == "--quiet-end") {
      if (!hasValue || !ParseInt(value, 1, 3600, o.quietS)) return bad();
      ++i;
    } else {
      std::fprintf(stderr, "box-emulator bin: unknown option %s\n", a.c_str());
      return BoxUsage;
    }
  }
  return 0;
}

// With --verbose the engine's own log lines ("Sender SKIPPED file", ...) show on stderr.
class TEngineLog final : public TReporter {
 public:
  void ReportLine(std::string_view line) override {
    std::fprintf(stderr, "bin box engine: %.*s\n", static_cast<int>(line.size()), line.data());
  }
  void ReportProgress(int, int32_t, int32_t) override {}
  void ReportDownloading() override {}
};

class TBinBox {
 public:
  TBinBox(TBoxContext& box, const TBinOptions& options, TBytes image)
      : m_Box(box), m_Options(options), m_Image(std::move(image)), m_Engine(box.line) {
    m_Count = BinPartitionCount(m_Image.size());
    m_Matched.assign(static_cast<std::size_t>(m_Count), false);
    m_Data.resize(kPartition);
  }

  int Run();

 private:
  void Step(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int Verdict(int status, const std::string& text) { return BinVerdict(status, text); }
  bool WakeTool();
  bool Send(const TBytes& packet, const char* what);
  // The answer's length; nothing when no file came.
  std::optional<uint32_t> Receive(uint8_t* buffer, uint32_t capacity, uint32_t expected,
                                  const char* what);
  void StaySilent();
  // One partition: query, header, data request, data. Empty when it arrived and matched;
  // otherwise the verdict text, with *retry set when a receive failed (worth asking again).
  std::string FetchPartition(int index, bool* retry);
  uint32_t PartitionSize(int index) const { return BinPartitionSize(m_Image.size(), index); }

  TBoxContext& m_Box;
  const TBinOptions& m_Options;
  TBytes m_Image;
  TZModem m_Engine;
  int m_Count = 0;
  std::vector<bool> m_Matched;
  TBytes m_Data;
  int m_Retries = 0;
  Clock::time_point m_Answered;  // when the tool answered the wake byte
  bool m_Refused = false;
};

void TBinBox::Step(const char* format, ...) {
  if (!m_Box.verbose) return;
  std::va_list args;
  va_start(args, format);
  std::fprintf(stderr, "bin box: ");
  std::vfprintf(stderr, format, args);
  std::fprintf(stderr, "\n");
  va_end(args);
}

// Reads and drops what the tool says until it has been quiet for a while, the line is gone,
// or the emulator stops (its reads then return at once).
void TBinBox::StaySilent() {
  auto quietSince = Clock::now();
  for (;;) {
    uint8_t buf[256];
    const auto before = Clock::now();
    const int n = m_Box.line.Read(buf, sizeof buf, 1000);
    if (n < 0) return;
    if (n > 0) {
      quietSince = Clock::now();
      continue;
    }
    if (Clock::now() - before < std::chrono::milliseconds(500)) return;  // stopping
    if (Clock::now() - quietSince > std::chrono::seconds(m_Options.quietS)) return;
  }
}

// The wake byte; repeated until the tool answers, since a faulty line may lose it.
bool TBinBox::WakeTool() {
  for (;;) {
    Step("wake byte");
    if (!m_Box.line.Write(&kWakeByte, 1)) return false;
    uint8_t first = 0;
    const auto before = Clock::now();
    const int n = m_Box.line.Read(&first, 1, 3000);
    if (n < 0) return false;
    // The tool's receiver speaks first; its ZRINIT, less this byte, still parses.
    if (n == 1) {
      m_Answered = Clock::now();
      return true;
    }
    if (Clock::now() - before < std::chrono::milliseconds(1500)) return false;  // stopping
  }
}

bool TBinBox::Send(const TBytes& packet, const char* what) {
  Step("sending %s (%zu bytes)", what, packet.size());
  static const uint8_t kNothing = 0;  // an empty packet still needs a valid address
  const uint8_t* data = packet.empty() ? &kNothing : packet.data();
  return m_Engine.ZSendBuffer(data, static_cast<uint32_t>(packet.size()), kHint) == 0;
}

std::optional<uint32_t> TBinBox::Receive(uint8_t* buffer, uint32_t capacity, uint32_t expected,
                                         const char* what) {
  std::memset(buffer, 0, capacity);
  const int r = m_Engine.ZReceiveBuffer(buffer, capacity, kHint);
  // A result of 2 may stand for a header wait that timed out on the way; the engine
  // still knows how many bytes it stored.
  const uint32_t count = m_Engine.LastReceiveCount();
  Step("received %s: %d (%u bytes)", what, r, count);
  if (r < 0) return std::nullopt;
  // An empty file comes back as 0 bytes, which is also what no file gives.
  if (r == 0 && expected != 0) return std::nullopt;
  return count;
}

int TBinBox::Run() {
  if (m_Options.silent) {
    Step("staying silent");
    StaySilent();
    return Verdict(BoxFailed, "stayed silent as asked");
  }
  if (!WakeTool()) return Verdict(BoxFailed, "the tool never answered the wake byte");
  if (!Send(m_Options.first, "first request")) {
    return Verdict(BoxFailed, "the first request was not delivered");
  }
  if (m_Options.firstIsWrong) {
    // The tool refuses it and ends; there is nothing to wait for.
    return Verdict(BoxFailed, "sent a first request the tool cannot serve, as asked");
  }

  uint8_t packet[kPacketCapacity];
  const auto headerLength = Receive(packet, kPacketCapacity, 14, "image header");
  if (!headerLength) return Verdict(BoxFailed, "no image header came");
  if (std::string fault = CheckBinImageHeader(packet, *headerLength, m_Count); !fault.empty()) {
    return Verdict(BoxFailed, fault);
  }

  std::vector<int> order;
  if (m_Options.order) {
    order = *m_Options.order;
  } else {
    for (int i = 0; i < m_Count; ++i) order.push_back(m_Options.reverse ? m_Count - 1 - i : i);
  }
  int done = 0;
  for (int index : order) {
    if (done == m_Options.stopAfter) {
      Step("going silent after %d partitions", done);
      StaySilent();
      return Verdict(BoxFailed, "went silent after " + std::to_string(done) + " partitions");
    }
    if (done == m_Options.emptyAfter) {
      Send({}, "an empty packet");
      return Verdict(BoxFailed,
                     "sent an empty packet after " + std::to_string(done) + " partitions");
    }
    std::string fault;
    for (int attempt = 1;; ++attempt) {
      bool retry = false;
      fault = FetchPartition(index, &retry);
      if (fault.empty() || !retry || attempt == kPartitionAttempts) break;
      Step("%s; asking for partition %d again", fault.c_str(), index);
      ++m_Retries;
    }
    if (!fault.empty()) return Verdict(BoxFailed, fault);
    ++done;
  }
  // Anything but a partition query ends the download.
  if (!Send({9, 0, 0, 0}, "closing packet")) {
    return Verdict(BoxFailed, "the closing packet was not delivered");
  }
  int matched = 0;
  for (bool m : m_Matched) matched += m ? 1 : 0;
  if (matched != m_Count) {
    return Verdict(BoxFailed, std::to_string(matched) + " of " + std::to_string(m_Count) +
                                  " partitions received");
  }
  // For benchmarks: when the download began (the steady clock is the system's monotonic
  // one, which other processes read too).
  std::printf("bin timing: answered_at=%.6f\n",
              std::chrono::duration<double>(m_Answered.time_since_epoch()).count());
  return Verdict(BoxAllMatched,
                 "all " + std::to_string(m_Count) + " partitions matched (" +
                     std::to_string(m_Image.size()) + " bytes)" +
                     (m_Retries > 0 ? ", " + std::to_string(m_Retries) + " asked again" : ""));
}

std::string TBinBox::FetchPartition(int index, bool* retry) {
  const std::string name = "partition " + std::to_string(index);
  uint8_t packet[kPacketCapacity];
  // A packet that does not arrive ends the exchange: the tool waits for it, and asking
  // for the partition once more is another packet.
  if (!Send({7, static_cast<uint8_t>(index), 0, 0}, "partition query")) {
    return name + ": the query was not delivered";
  }
  if (index >= m_Count) return "asked for " + name + ", which the image does not have";
  const auto length = Receive(packet, kPacketCapacity, 19, "partition header");
  if (!length) {
    *retry = true;
    return name + ": no header came";
  }
  if (std::string fault = CheckBinPartitionHeader(packet, *length, index, PartitionSize(index));
      !fault.empty()) {
    return fault;
  }
  if (m_Options.noDataRequest) {
    Send({9, 2, 0, 0}, "a response that is no data request");
    return name + ": sent no data request, as asked";
  }
  if (!Send({9, 1, 0, 0}, "data request")) return name + ": the data request was not delivered";
  const uint32_t size = PartitionSize(index);
  uint32_t capacity = kPartition;
  if (index == m_Options.refuseOnce && !m_Refused && size > 0) {
    m_Refused = true;
    capacity = size - 1;
  }
  const auto dataLength = Receive(m_Data.data(), capacity, size, "partition data");
  if (!dataLength) {
    *retry = true;
    return name + ": no data came";
  }
  // A box keeps no copy of the image: what arrived is checked here for the verdict, and
  // a mismatch is never a reason to ask again.
  const uint8_t* want = m_Image.data() + uint64_t{kPartition} * static_cast<uint64_t>(index);
  if (*dataLength != size || (size > 0 && std::memcmp(m_Data.data(), want, size) != 0)) {
    return name + ": the data differ from the image";
  }
  m_Matched[static_cast<std::size_t>(index)] = true;
  return {};
}

int RunBinBox(TBoxContext& box) {
  TBinOptions options;
  if (int status = ParseBinOptions(box.args, options); status != 0) return status;
  TBytes image;
  if (!ReadWholeFile(box.image, image)) {
    std::fprintf(stderr, "box-emulator bin: cannot read %s\n", box.image.c_str());
    return BoxUsage;
  }
  TEngineLog engineLog;
  if (box.verbose) SetCurrentReporter(&engineLog);
  TBinBox bin(box, options, std::move(image));
  const int status = bin.Run();
  SetCurrentReporter(nullptr);
  return status;
}

void PrintBinBoxOptions() {
  std::printf(
      "  --forced            first request: forced download (9 3) instead of choosing image 0\n"
      "  --image N           first request: choose image N (only 0 exists after a split)\n"
      "  --first-packet HEX  first request: these bytes (01000000: type 1; 09020000: code 2)\n"
      "  --order LIST        query these partitions, comma-separated (repeats and indexes\n"
      "                      past the last partition allowed); default: each once, in order\n"
      "  --reverse           query the partitions from the last to the first\n"
      "  --no-data-request   answer the first partition header with a response other than 1\n"
      "  --silent            never speak\n"
      "  --stop-after N      go silent after N partitions\n"
      "  --empty-after N     send an empty packet in place of the query after N partitions\n"
      "  --refuse-data-once N  refuse partition N's data the first time (a buffer too\n"
      "                      small), then ask for the partition again\n"
      "  --quiet-end S       while silent, end after S seconds without a byte (default 20)\n");
  PrintStrictOptions(TStrictRole::Bin);
}

const TBoxRoleRegistration kRole({"bin", false, RunBinBox, PrintBinBoxOptions});

}  // namespace
