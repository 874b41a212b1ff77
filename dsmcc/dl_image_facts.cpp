/*
 * Describes a ".dl" image for --info, without a box. The image is opened with imageOpen while a
 * TOpenLog is the thread's reporter, so a refusal is explained by imageOpen's last log line. An
 * accepted image gets its list of checks and one table row per module. The line bytes of a clean
 * download are then estimated from the DownloadInfoResponse that a box with a 65536-byte buffer
 * would get, and from the session's own estimate of the module phase.
 */
#include "dsmcc/dl_image_facts.h"

#include <algorithm>
#include <cstdio>

#include "dsmcc/dl_image.h"
#include "dsmcc/dsmcc_messages.h"
#include "dsmcc/dsmcc_sdl.h"
#include "platform/file_snapshot.h"
#include "session/report.h"

namespace {

// The box the estimate assumes.
constexpr uint32_t kBufferSize = 65536;
// Its DownloadInfoRequest (a hardware and a software descriptor).
constexpr uint32_t kInfoRequestLength = 48;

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

// fromTool says who sends the message: the sender's bytes travel in that direction and the
// receiver's bytes travel the other way.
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
      // This is a prefix test, and 11 is the prefix's length. 'imageOpen: moduleCount 31 is above
      // 30', for example, becomes 'moduleCount 31 is above 30'.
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
  // If no response can be made, the facts keep their checks and table but get no assumptions or
  // byte counts.
  if (dsmccFillInfoResponse(request, image, response) != DsmccOk) return facts;
  char assumption[160];
  std::snprintf(assumption, sizeof assumption,
                "a box that asks for blocks of %u bytes, %u to a window (bufferSize %u)",
                response.blockSize, response.windowSize, kBufferSize);
  facts.assumptions.push_back(assumption);
  facts.assumptions.push_back("a clean line: no datagram repeated");

  // The box's request travels from the box to the tool, so it is counted with fromTool false.
  AddMessage(facts, kInfoRequestLength, false);
  AddMessage(facts, static_cast<uint32_t>(51 + 32 * image.moduleCount + response.nameLength), true);
  // The module phase as the session itself estimates it.
  const TLineBytes modules = dsmccModuleLineBytes(response, image);
  facts.bytesToBox += modules.toBox;
  facts.bytesFromBox += modules.fromBox;
  return facts;
}
