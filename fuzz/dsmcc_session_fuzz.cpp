// The module phase against whatever the box says: requests for any module and block, damaged
// and repeated exchanges. The tool cuts every block from inside the image, stays within its
// recovery bounds and ends with a result.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "dsmcc/dsmcc_sdl.h"
#include "platform/scripted_port.h"
#include "tools/box_emulator/dl_image_writer.h"

namespace {

struct TFuzzImage {
  TFileSnapshot snapshot;
  TDlImage_t image;
  bool ok = false;
  TFuzzImage() {
    char name[] = "/tmp/brevant-session-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    close(fd);
    ok = WriteFileBytes(name, BuildDlImage(DlImageWithModules({300, 0, 130}))) &&
         imageOpen(image, snapshot, name) == ImageOk;
    unlink(name);  // the snapshot keeps the bytes
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFuzzImage fuzzImage;
  if (!fuzzImage.ok) std::abort();
  if (size < 2) return 0;
  // The first two bytes choose the window and the block size; the rest is the line, where
  // 0xFE stands for a pause.
  TInfoResponse_t response;
  response.downloadId = 0x01020304;
  response.windowSize = static_cast<uint8_t>(data[0] % 8 + 1);
  response.ackPeriod = response.windowSize;
  response.blockSize = static_cast<uint16_t>(5 + data[1]);
  response.tCDownloadWindow = 180000;
  response.numberOfModules = fuzzImage.image.moduleCount;
  TScriptedPort port;
  for (std::size_t i = 2; i < size; ++i) {
    if (data[i] == 0xFE) {
      port.Silence();
    } else {
      port.Feed({data[i]});
    }
  }
  auto engine = std::make_unique<TDsmccEngine>(port);
  const int result = dsmccSendModules(*engine, response, fuzzImage.image);
  const bool known = result == DsmccOk || result == DsmccInvalidRequest ||
                     (result >= DsmccBadProtocol && result <= DsmccBadAdaptation) ||
                     (result >= SdlTimedOut && result <= SdlEnded);
  if (!known) std::abort();
  return 0;
}
