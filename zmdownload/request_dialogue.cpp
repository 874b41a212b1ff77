#include "zmdownload/request_dialogue.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/work_dir.h"
#include "session/report.h"
#include "zmdownload/image_split.h"
#include "zmdownload/zmodem_link.h"

namespace {

// Hints travel with each transfer; the engine keeps them and does not act on them.
constexpr int kHintFirstRequest = 1000;
constexpr int kHintQuery = 900;
constexpr int kHintDataRequest = 20;
constexpr int kHintHeader = 10;
constexpr int kHintData = 400;

// Stop flag after a dialogue that did not finish.
constexpr int kStopAfterFailure = -2;

enum TReadResult { ReadOk, ReadFailed, ReadTooLarge };

// Reads a whole work file into `buffer`, never past `capacity`.
TReadResult ReadWorkFile(const TWorkDir& dir, const std::string& name, uint8_t* buffer,
                         std::size_t capacity, std::size_t* length) {
  TWorkFile file = dir.OpenFile(name);
  if (!file.IsOpen()) return ReadFailed;
  const long n = file.Read(buffer, capacity);
  if (n < 0) return ReadFailed;
  if (static_cast<std::size_t>(n) == capacity) {
    uint8_t more;
    if (file.Read(&more, 1) != 0) return ReadTooLarge;
  }
  *length = static_cast<std::size_t>(n);
  return ReadOk;
}

// The partitions the split wrote for `image`: data files 0, 1, ... without a gap.
int CountPartitions(const TWorkDir& dir, int image) {
  int count = 0;
  while (count < kMaxPartitions && dir.OpenFile(PartitionDataName(image, count)).IsOpen()) {
    ++count;
  }
  return count;
}

int QueryIndex(const uint8_t query[4]) {
  return query[1];
}
int QueryImage(const uint8_t query[4]) {
  return (query[2] << 8) | query[3];
}

}  // namespace

TRequestDialogue::TRequestDialogue(TZModemLink& link, const TWorkDir& workDir)
    : m_Link(link), m_WorkDir(workDir), m_Data(std::make_unique<uint8_t[]>(kDataBufferSize)) {}

TRequestDialogue::~TRequestDialogue() = default;

int TRequestDialogue::RunRequestDialogue() {
  // The box announces itself with one byte before its first request. A line that fails
  // instead (an adapter pulled, a hang-up) brought no box: the receive below then ends at once.
  if (m_Link.DiscardByte()) SessionSetDownloading();
  SessionLogLine("Sending data");
  // Packets shorter than four bytes read zeros past their end, never an earlier packet.
  uint8_t packet[kPacketBufferSize] = {};
  const int n = m_Link.ReceiveBuffer(packet, kPacketBufferSize, kHintFirstRequest);
  int result = ZdlUnspecifiedError;
  if (n <= 0) {
    SessionLogF("Error: connection lost %d", n);
  } else if (packet[0] == PacketImageChoose) {
    SessionLogLine("Got image choose request.");
    result = ServeImage(packet[2] | (packet[3] << 8));
  } else if (packet[0] == PacketResponse && packet[1] == ResponseForcedDownload) {
    SessionLogLine("Got forced download request.");
    result = ServeImage(kSplitImageNumber);
  } else if (packet[0] == PacketResponse) {
    SessionLogF("Wrong response %d", packet[1]);
  } else {
    SessionLogF("Error: wrong packet type %d.", static_cast<int8_t>(packet[0]));
  }
  m_Link.SetStopRequest(result == ZdlNoError ? 0 : kStopAfterFailure);
  m_Link.ClosePort();
  return result;
}

int TRequestDialogue::ServeImage(int image) {
  SessionLogLine("Start forced.");
  int r = SendImagePacket(image);
  if (r != ZdlNoError) {
    SessionLogLine("Error: Connection lost.");
    return r;
  }
  // A box that stops asking ends the download; a line that fails before the box has had
  // every partition is no such end.
  const int partitions = CountPartitions(m_WorkDir, image);
  std::vector<bool> dataSent(static_cast<std::size_t>(partitions), false);
  uint8_t packet[kPacketBufferSize];
  for (;;) {
    SessionLogLine("Waiting for data...");
    std::memset(packet, 0, sizeof packet);
    int n = m_Link.ReceiveBuffer(packet, kPacketBufferSize, kHintQuery);
    if (n <= 0 || packet[0] != PacketPartitionQuery) {
      if (n == 0) {
        SessionLogLine("Error: Connection lost.");
        return ZdlTimeOut;
      }
      if (n < 0) {
        const auto missing = std::find(dataSent.begin(), dataSent.end(), false);
        if (missing != dataSent.end()) {
          SessionLogF("Error: Connection lost before partition %d of %d was sent.",
                      static_cast<int>(missing - dataSent.begin()), partitions);
          return ZdlTimeOut;
        }
      }
      // The box ends the download by asking for no further partition.
      SessionLogLine("Downloading finished.");
      return ZdlNoError;
    }
    SessionLogLine("Got partition query.");
    uint8_t query[4];
    std::memcpy(query, packet, sizeof query);
    r = SendPartitionHeader(query);
    if (r != ZdlNoError) return r;
    std::memset(packet, 0, sizeof packet);
    n = m_Link.ReceiveBuffer(packet, kPacketBufferSize, kHintDataRequest);
    if (n > 0 && packet[0] == PacketResponse && packet[1] == ResponseDataRequest) {
      r = SendPartitionData(query);
      if (r == ZdlNoError) {
        const int index = QueryIndex(query);
        if (QueryImage(query) == image && index < partitions) {
          dataSent[static_cast<std::size_t>(index)] = true;
        }
        continue;
      }
      SessionLogLine("Error: Connection lost.");
      return r;
    }
    SessionLogLine("Error: Connection lost.");
    return ZdlUnspecifiedError;
  }
}

int TRequestDialogue::SendImagePacket(int image) {
  SessionLogF("Sending image packet for image: %d...", image);
  uint8_t bytes[kImagePacketBufferSize];
  std::size_t length = 0;
  switch (ReadWorkFile(m_WorkDir, ImageHeaderName(image), bytes, sizeof bytes, &length)) {
    case ReadFailed:
      SessionLogLine("Error: Can't open image packet file.");
      return ZdlServerError;
    case ReadTooLarge:
      SessionLogF("Error: Image packet file larger than %zu bytes.", sizeof bytes);
      return ZdlServerError;
    case ReadOk:
      break;
  }
  if (m_Link.SendBuffer(bytes, static_cast<uint32_t>(length), kHintHeader) != 0) {
    SessionLogLine("Error: Connection lost.");
    return ZdlTimeOut;
  }
  SessionLogLine("Image packet sent.");
  return ZdlNoError;
}

int TRequestDialogue::SendPartitionHeader(const uint8_t query[4]) {
  const int index = QueryIndex(query);
  const int image = QueryImage(query);
  SessionLogF("Sending partition header of partition %d in image %d.", index, image);
  SessionSetProgress(1, index + 1, -1);
  // The box takes the 19-byte record; anything after it in the file stays behind.
  uint8_t bytes[kPartitionHeaderLength];
  TWorkFile file = m_WorkDir.OpenFile(PartitionHeaderName(image, index));
  const long n = file.IsOpen() ? file.Read(bytes, sizeof bytes) : -1;
  if (n < 0) {
    SessionLogLine("Error: Can't open partition header file.");
    return ZdlServerError;
  }
  file.Close();
  if (m_Link.SendBuffer(bytes, static_cast<uint32_t>(n), kHintHeader) != 0) {
    SessionLogLine("Error: Connection lost.");
    return ZdlTimeOut;
  }
  SessionLogLine("Partition header sent.");
  return ZdlNoError;
}

int TRequestDialogue::SendPartitionData(const uint8_t query[4]) {
  const int index = QueryIndex(query);
  const int image = QueryImage(query);
  SessionLogF("Sending partition data of partition %d in image %d.", index, image);
  std::size_t length = 0;
  switch (ReadWorkFile(m_WorkDir, PartitionDataName(image, index), m_Data.get(), kDataBufferSize,
                       &length)) {
    case ReadFailed:
      SessionLogLine("Error: Can't open partition data file.");
      return ZdlServerError;
    case ReadTooLarge:
      SessionLogF("Error: Partition data file larger than %zu bytes.", kDataBufferSize);
      return ZdlServerError;
    case ReadOk:
      break;
  }
  if (m_Link.SendBuffer(m_Data.get(), static_cast<uint32_t>(length), kHintData) != 0) {
    SessionLogLine("Error: Connection lost.");
    return ZdlTimeOut;
  }
  SessionLogLine("Partition data sent.");
  return ZdlNoError;
}
