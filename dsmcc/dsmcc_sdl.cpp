#include "dsmcc/dsmcc_sdl.h"

#include <algorithm>
#include <cstdio>

#include "dsmcc/dsmcc_failures.h"

namespace {

constexpr int kProgressBlockMax = 10;

// Takes over the module and block a request names. The data of block b start at
// b * (blockSize - 4), so a box that asks again for a block it lost gets that block's data.
int ApplyRequest(const TDataRequest_t& request, TSendState_t& state,
                 const TInfoResponse_t& response, const TDlImage_t& image, bool windowCutShort) {
  // The image's table has room for kMaxModules entries; a position past it names nothing
  // and is refused. The entries past moduleCount are empty: a request for one of them has
  // nothing to send and leads straight back to waiting for the box's next request (a box
  // may name "the module after the last" once it holds everything).
  if (request.moduleId >= TDlImage_t::kMaxModules) return DsmccInvalidRequest;
  // The window count carries on from request to request and returns to 0 only when a window
  // is complete, which is what the box counts on. Only a window this side cut short (a block
  // the box did not take) starts afresh: the box asks again for that block and counts on a
  // whole window from there.
  if (windowCutShort) state.windowCount = 0;
  state.currentModule = request.moduleId;
  state.blockNumber = request.blockNumber;
  if (request.moduleId >= image.moduleCount) {
    state.moduleOffset = 0;
    return DsmccOk;
  }
  const uint32_t payload = response.blockSize - 4u;
  const uint32_t size = ModuleSendSize(image.modules[request.moduleId]);
  state.moduleOffset =
      static_cast<uint32_t>(std::min<uint64_t>(uint64_t{request.blockNumber} * payload, size));
  return DsmccOk;
}

bool IsLinkFailure(int result) {
  return result >= SdlTimedOut && result <= SdlEnded;
}

}  // namespace

int dsmccBuildNextBlock(uint8_t* buffer, TSendState_t& state, const TInfoResponse_t& response,
                        const TDlImage_t& image) {
  if (state.currentModule >= image.moduleCount) return 0;
  uint32_t size = ModuleSendSize(image.modules[state.currentModule]);
  if (state.windowCount == response.windowSize) {
    state.windowCount = 0;
    return 0;
  }
  if (state.moduleOffset >= size) {
    // Only one module is passed per call, so a following empty module still gets its block.
    ++state.currentModule;
    state.blockNumber = 0;
    if (state.currentModule >= image.moduleCount) return 0;
    state.moduleOffset = 0;
    size = ModuleSendSize(image.modules[state.currentModule]);
  }
  const TDlModule_t& module = image.modules[state.currentModule];
  const uint32_t length = std::min<uint32_t>(response.blockSize - 4u, size - state.moduleOffset);
  const std::size_t total = dsmccEncodeDataBlock(
      buffer, response.downloadId, state.currentModule, static_cast<uint8_t>(module.moduleVersion),
      state.blockNumber, module.moduleData + state.moduleOffset, length);
  state.moduleOffset += length;
  ++state.windowCount;
  ++state.blockNumber;
  return static_cast<int>(total);
}

TLineBytes dsmccModuleLineBytes(const TInfoResponse_t& response, const TDlImage_t& image) {
  const uint64_t payload = response.blockSize > 4 ? response.blockSize - 4u : 1;
  TLineBytes total;
  uint64_t blocks = 0;
  const auto add = [&](uint64_t count, uint64_t data) {
    const TSdlLineBytes b = SdlMessageLineBytes(static_cast<uint32_t>(data + kDataBlockOverhead));
    total.toBox += count * b.fromSender;
    total.fromBox += count * b.fromReceiver;
    blocks += count;
  };
  for (int i = 0; i < image.moduleCount; ++i) {
    const uint64_t size = ModuleSendSize(image.modules[i]);
    if (size == 0) {
      // An empty module goes as one block without data, except at the very start.
      if (i > 0) add(1, 0);
      continue;
    }
    add(size / payload, payload);
    if (size % payload != 0) add(1, size % payload);
  }
  // A request before the first window and after each one; the last says the box has all.
  const uint64_t windows =
      response.windowSize > 0 ? (blocks + response.windowSize - 1) / response.windowSize : blocks;
  const uint64_t requests = 1 + std::max<uint64_t>(windows, 1);
  const TSdlLineBytes request = SdlMessageLineBytes(kDataRequestLength);
  total.fromBox += requests * request.fromSender;
  total.toBox += requests * request.fromReceiver;
  return total;
}

namespace {

// After an exchange fails, the box may ask again: it repeats a request that went unanswered
// and asks again for a block it did not get. Its link gives up on a message after 33 quiet
// reads of 100 ms (3.3 s) before it can ask, so 5 s is long enough to hear it. A box that has
// not asked by then does not, and the download ends with the failure that started the wait:
// the recovery may cost a few seconds, never the minutes of a window time, and never hides
// what went wrong.
constexpr int kAskAgainMs = 5000;
// Damaged exchanges in a row that the download survives.
constexpr int kMaxRecoveries = 8;

// Waits for the box's next DownloadDataRequest. `pending` is the failure of an exchange the
// box has not asked again for yet (0: none): while one is pending the wait is kAskAgainMs, and
// ending without the box asking again returns that failure. A request the link received
// damaged is waited for again (the box repeats it when no block follows); a
// DownloadInfoRequest means the box never got the response, which goes again.
int ReceiveRequest(TDsmccEngine& engine, const TInfoResponse_t& response, TDataRequest_t& request,
                   int& recoveries, int& pending) {
  for (;;) {
    const int timeout = pending != 0 ? kAskAgainMs : static_cast<int>(response.tCDownloadWindow);
    const int result = engine.dsmccReceiveDataRequest(request, timeout);
    if (IsLinkFailure(result) && engine.Link().HeaderAccepted()) {
      SessionLogF("Damaged request: %d\n", result);
      if (pending == 0) pending = result;
      if (++recoveries > kMaxRecoveries) return pending;
      continue;
    }
    if (result != DsmccOk) return pending != 0 ? pending : result;
    TInfoRequest_t repeated;
    const int info =
        request.header.messageId == kInfoRequestId
            ? dsmccDecodeInfoRequest(repeated, engine.messageBuffer(), engine.Received())
            : DsmccInvalidRequest;
    if (info != DsmccOk && info != DsmccNoHardware) {
      pending = 0;  // the box has asked: whatever failed before is behind us
      return DsmccOk;
    }
    SessionLogLine("InfoRequest again: sending InfoResponse again");
    if (++recoveries > kMaxRecoveries) return pending != 0 ? pending : SdlTimedOut;
    // Built over the repeated request, as the first response was over the first one.
    const std::size_t length = dsmccEncodeInfoResponse(response, engine.messageBuffer());
    const int sent = engine.Link().sdlTransmitData(
        engine.messageBuffer(), static_cast<uint32_t>(length), kMessageByteTimeout);
    if (sent != SdlOk) {
      SessionLogF("InfoResponse not taken: %d\n", sent);
      if (pending == 0) pending = sent;
    } else {
      pending = 0;
    }
  }
}

}  // namespace

int dsmccSendModules(TDsmccEngine& engine, const TInfoResponse_t& response,
                     const TDlImage_t& image, int pending) {
  TSendState_t state;
  int recoveries = 0;
  SessionLogF("Rizuv! %d \n", response.numberOfModules);
  TDataRequest_t request;
  int result = ReceiveRequest(engine, response, request, recoveries, pending);
  if (result != DsmccOk) return result;
  if (request.header.transactionId != response.downloadId) return DsmccInvalidRequest;
  if (request.downloadReason != ReasonStart) return DsmccInvalidRequest;
  result = ApplyRequest(request, state, response, image, false);
  if (result != DsmccOk) return result;

  uint8_t* buffer = engine.messageBuffer();
  for (;;) {
    const int length = dsmccBuildNextBlock(buffer, state, response, image);
    bool windowCutShort = false;
    if (length > 0) {
      SessionSetProgress(1, state.blockNumber, kProgressBlockMax);
      SessionSetProgress(2, state.currentModule, response.numberOfModules);
      SessionLogF("Send block %d \n", state.blockNumber);
      SessionLogF("in module %d\n", state.currentModule);
      result =
          engine.Link().sdlTransmitData(buffer, static_cast<uint32_t>(length), kMessageByteTimeout);
      if (result == SdlOk) {
        recoveries = 0;
        continue;
      }
      // The box asks again for a block it did not get. Close the message, so that a box
      // still taking it in sees it end short, and listen for the box's request instead of
      // sending the rest of the window.
      SessionLogF("Block not taken: %d\n", result);
      pending = result;
      if (++recoveries > kMaxRecoveries) return result;
      const uint8_t end = TSdlLink::END;
      (void)engine.Link().Port().Write(&end, 1);
      windowCutShort = true;
    }
    // The box asks for the next window as soon as it has the END of the last block, and
    // the reception starts with a purge: listen first, and show the progress (a wait for
    // the main thread) only once the request is in.
    SessionLogF("We require an ack!%d\n", 0);
    result = ReceiveRequest(engine, response, request, recoveries, pending);
    SessionSetProgress(1, state.blockNumber, kProgressBlockMax);
    SessionSetProgress(2, state.currentModule, response.numberOfModules);
    if (result != DsmccOk) return result;
    SessionLogF("We got an req for block %d\n", request.blockNumber);
    SessionLogF("in module %d\n", request.moduleId);
    if (request.header.transactionId != response.downloadId) return DsmccInvalidRequest;
    if (request.downloadReason == ReasonFinished) return DsmccOk;
    if (request.downloadReason != ReasonContinue) return DsmccInvalidRequest;
    result = ApplyRequest(request, state, response, image, windowCutShort);
    if (result != DsmccOk) return result;
  }
}

TDsmccSDl::TDsmccSDl(const TSessionContext& context)
    : TBrevant(context), m_Engine(std::make_unique<TDsmccEngine>(m_Port)) {}

TDsmccSDl::~TDsmccSDl() {
  // The worker uses the port, the engine and the image until it has returned.
  StopWorker();
  m_Port.Close();
  m_ImageFile.Clear();
}

int32_t TDsmccSDl::Init(const std::string& fileName, const std::string& portName) {
  if (TBrevant::Init(fileName, portName) == 0) return 0;
  const std::string openFailed = "Open " + portName + " failed!";
  if (!OpenLine(m_Port, portName, TSerialPort::TModemLines::Inactive,
                {openFailed, openFailed, "serialOpen"})) {
    return 0;
  }
  if (imageOpen(m_Image, m_ImageFile, fileName) != ImageOk) {
    Fail("Unable to open " + fileName, TFailureKind::ImageBroken);
    return 0;
  }
  LogLine("imageOpen() OK!, file:   " + fileName);
  SetProgress(0, 0, 100, "Current Block");
  SetProgress(1, 0, 100, "Current Module");
  SetProgress(2, 0, 100, "Download progress");
  return 1;
}

void TDsmccSDl::Execute() {
  SetState(StateWaiting);
  LogLine("Waiting for InfoRequest...");
  TInfoRequest_t request;
  int result = m_Engine->dsmccReceiveInfoRequest(request, 0);
  if (result == DsmccNoHardware) {
    char line[32];
    std::snprintf(line, sizeof line, "Warning: 0x%x", result);
    LogLine(line);
  } else if (result != DsmccOk) {
    ReportError(result);
    return;
  }
  LogLine("InfoRequest got");
  SetState(StateDownloading);
  LogLine("Sending InfoResponse...");
  TInfoResponse_t response;
  result = m_Engine->dsmccSendInfoResponse(request, m_Image, response);
  int pending = 0;
  if (IsLinkFailure(result)) {
    // A box that did not get the response asks again with its DownloadInfoRequest, which
    // the module phase listens for a few seconds; without it this failure ends the download.
    char line[48];
    std::snprintf(line, sizeof line, "InfoResponse not taken: %d", result);
    LogLine(line);
    pending = result;
  } else if (result != DsmccOk) {
    ReportError(result);
    return;
  } else {
    LogLine("InfoResponse sent!");
  }
  LogLine("Sending modules...");
  SetLineBytesAhead(dsmccModuleLineBytes(response, m_Image));
  result = dsmccSendModules(*m_Engine, response, m_Image, pending);
  if (result != DsmccOk) {
    ReportError(result);
    return;
  }
  LogLine("Modules sent!");
  LogLine("Download Ok");
  SetState(StateOk);
}

TFailure TDsmccSDl::CodeFailure(int32_t code) const {
  return DsmccFailure(code);
}
