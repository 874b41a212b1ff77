#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dsmcc/dl_image.h"
#include "dsmcc/dsmcc_messages.h"
#include "platform/file_snapshot.h"
#include "platform/serial_port.h"
#include "session/brevant.h"

// Where the module phase stands: which block of which module goes next, and how many
// blocks of the current window are out.
struct TSendState_t {
  uint16_t currentModule = 0;
  uint16_t blockNumber = 0;
  uint32_t moduleOffset = 0;
  uint16_t windowCount = 0;
};

// Encodes the next DownloadDataBlock into `buffer`; returns its length, or 0 when the
// window is complete or every module has been sent.
int dsmccBuildNextBlock(uint8_t* buffer, TSendState_t& state, const TInfoResponse_t& response,
                        const TDlImage_t& image);

// The module phase: the blocks window by window as the box's DownloadDataRequests ask for
// them, until a request with downloadReason 5. Returns 0 or a failure code. `pending` is the
// failure of a DownloadInfoResponse the box has not taken (0: it was taken): the box is then
// given a few seconds to ask again, and without that the phase ends with it.
int dsmccSendModules(TDsmccEngine& engine, const TInfoResponse_t& response,
                     const TDlImage_t& image, int pending = 0);

// What the module phase of a clean download puts on the line each way: every block's message
// and the box's DownloadDataRequests (one before the first window, one after each window), in
// datagrams with their framing. The time left of a download and brevant-cli --info both come
// from it.
TLineBytes dsmccModuleLineBytes(const TInfoResponse_t& response, const TDlImage_t& image);

// downloadReason values of a DownloadDataRequest.
enum : uint8_t {
  ReasonStart = 1,
  ReasonContinue = 2,
  ReasonFinished = 5,
};

// The download of a ".dl" image: waits for the box's DownloadInfoRequest, answers it, then
// sends the modules as the box asks for them.
class TDsmccSDl final : public TBrevant {
 public:
  explicit TDsmccSDl(const TSessionContext& context);
  ~TDsmccSDl() override;

  void Execute() override;
  int32_t Init(const std::string& fileName, const std::string& portName) override;

 private:
  // "dsmcc 0110: Download interrupted, timed out" and the like.
  TFailure CodeFailure(int32_t code) const override;

  TSerialPort m_Port;
  TFileSnapshot m_ImageFile;  // the image as it was at Init; the blocks are cut from it
  TDlImage_t m_Image;
  std::unique_ptr<TDsmccEngine> m_Engine;
};
