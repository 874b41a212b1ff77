#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class TWorkDir;
class TZModemLink;

// How a download over the request dialogue ended; the session's error table has a text
// for each.
enum : int {
  ZdlUnspecifiedError = 0,  // no usable first request, a wrong packet, no data request
  ZdlNoError = 1,           // the box stopped asking: the download is finished
  ZdlTimeOut = 2,           // a send failed, an empty packet came instead of a query, or the line
                            // failed before the box had every partition
  ZdlOutOfMemory = 3,
  ZdlConnectionLost = 4,
  ZdlServerError = 5,  // a work file cannot be opened or is larger than its buffer
  ZdlPartitionError = 6,
};

// Request packets from the box (byte 0).
enum : uint8_t {
  PacketImageChoose = 3,     // bytes 2-3: image number, low byte first
  PacketPartitionQuery = 7,  // byte 1: partition index; bytes 2-3: image, high byte first
  PacketResponse = 9,        // byte 1: response code
};
enum : uint8_t {
  ResponseDataRequest = 1,     // send the data of the partition whose header went last
  ResponseForcedDownload = 3,  // send the image packet of image 0
};

// The box drives the download: it asks for the image packet, then per partition for the
// header and, after confirming, the data. Each request and each answer is one ZModem file.
// The work files come from the split; the data buffer lives as long as the dialogue.
class TRequestDialogue {
 public:
  static constexpr std::size_t kPacketBufferSize = 1024;
  static constexpr std::size_t kImagePacketBufferSize = 512;
  static constexpr std::size_t kDataBufferSize = 65536;

  TRequestDialogue(TZModemLink& link, const TWorkDir& workDir);
  ~TRequestDialogue();

  // The whole dialogue; closes the port whatever the result.
  int RunRequestDialogue();
  int ServeImage(int image);
  // 1 sent, 2 the send failed, 5 the file cannot be opened or is too large.
  int SendImagePacket(int image);
  int SendPartitionHeader(const uint8_t query[4]);
  int SendPartitionData(const uint8_t query[4]);

 private:
  TZModemLink& m_Link;
  const TWorkDir& m_WorkDir;
  std::unique_ptr<uint8_t[]> m_Data;  // one partition, reused for every partition
};
