#include "dsmcc/dl_image_facts.h"

#include <algorithm>
#include <cstdio>

#include "dsmcc/dl_image.h"
#include "dsmcc/dsmcc_messages.h"
#include "platform/file_snapshot.h"
#include "session/report.h"

namespace {

// The box the estimate assumes.
constexpr uint32_t kBufferSize = 65536;
// Its DownloadInfoRequest (a hardware and a software descriptor) and a DownloadDataRequest.
constexpr uint32_t kInfoRequestLength = 48;
constexpr uint32_t kDataRequestLength = 17;

// Keeps what imageOpen says, to name the check an image failed.
class TOpenLog final : public TReporter {
 public:
  TOpenLog() { SetThreadReporter(this); }
  ~TOpenLog() override { SetThreadReporter(nullptr); }
  void ReportLine(std::string_view line) override { last = line; }
  void ReportProgress(int, int32_t, int32_t) override {}
  void ReportDownloading() override {}
  std::string last;
};

void AddMessage(TImageFacts& facts, uint32_t length, bool fromTool) {
  const TSdlLineBytes bytes = SdlMessageLineBytes(length);
  facts.bytesToBox += fromTool ? bytes.fromSender : bytes.fromReceiver;
  facts.bytesFromBox += fromTool ? bytes.fromReceiver : bytes.fromSender;
}

}  // namespace

TImageFacts DescribeDlImage(const std::string& path) {
  TImageFacts facts;
  facts.method = "DSM-CC download (.dl)";
  TDlImage_t image;
  TFileSnapshot snapshot;
  {
    TOpenLog log;
    if (imageOpen(image, snapshot, path) != ImageOk) {
      facts.refusal = log.last.rfind("imageOpen: ", 0) == 0 ? log.last.substr(11) : log.last;
      return facts;
    }
  }
  facts.checks = {
      "the first mapLength bytes lie within the file",
      "the header, the name (at most 255 bytes) and the module count lie within them",
      "at most 30 modules, numbered 0, 1, 2, ... in table order",
      "every module record and data chunk lies within them",
      "no module sends more bytes than its chunk holds",
  };

  facts.tableName = "modules";
  facts.columns = {"id", "version", "size", "sent", "transferFlag"};
  for (int i = 0; i < image.moduleCount; ++i) {
    const TDlModule_t& m = image.modules[i];
    facts.rows.push_back({TImageFacts::Number(m.moduleId), TImageFacts::Number(m.moduleVersion),
                          TImageFacts::Number(m.moduleSize), TImageFacts::Number(ModuleSendSize(m)),
                          TImageFacts::Number(m.transferFlag)});
  }

  // The box's requests and the tool's messages of a clean download.
  TInfoRequest_t request;
  request.bufferSize = kBufferSize;
  TInfoResponse_t response;
  if (dsmccFillInfoResponse(request, image, response) != DsmccOk) return facts;
  char assumption[160];
  std::snprintf(assumption, sizeof assumption,
                "a box that asks for blocks of %u bytes, %u to a window (bufferSize %u)",
                response.blockSize, response.windowSize, kBufferSize);
  facts.assumptions.push_back(assumption);
  facts.assumptions.push_back("a clean line: no datagram repeated");

  AddMessage(facts, kInfoRequestLength, false);
  AddMessage(facts, static_cast<uint32_t>(51 + 32 * image.moduleCount + response.nameLength), true);
  const uint64_t payload = response.blockSize - 4u;
  uint64_t blocks = 0;
  for (int i = 0; i < image.moduleCount; ++i) {
    const uint64_t size = ModuleSendSize(image.modules[i]);
    // An empty module goes as one block without data, except at the very start.
    uint64_t count = size == 0 ? (i > 0 ? 1 : 0) : (size + payload - 1) / payload;
    for (uint64_t b = 0; b < count; ++b) {
      const uint64_t data = size == 0 ? 0 : std::min<uint64_t>(payload, size - b * payload);
      AddMessage(facts, static_cast<uint32_t>(data + kDataBlockOverhead), true);
    }
    blocks += count;
  }
  // A request before the first window and after each one; the last says the box has all.
  const uint64_t windows = (blocks + response.windowSize - 1) / response.windowSize;
  const uint64_t requests = 1 + std::max<uint64_t>(windows, 1);
  for (uint64_t r = 0; r < requests; ++r) AddMessage(facts, kDataRequestLength, false);
  return facts;
}
