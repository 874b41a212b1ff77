#include "zmdownload/bin_image_facts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/file_snapshot.h"
#include "zmdownload/image_split.h"
#include "zmodem/zmodem.h"

namespace {

// A port that only counts what is written to it.
class TCountingPort final : public TBytePort {
 public:
  bool IsOpen() const override { return true; }
  bool Write(const void*, std::size_t length) override {
    bytes += length;
    return true;
  }
  int Read(void*, std::size_t, int) override { return 0; }
  void Purge() override {}
  void Close() override {}
  uint64_t bytes = 0;
};

// The bytes of one clean ZModem file transfer each way, counted with the engine's own
// framing so that every escape is counted: the sender as the tool's sender works (frames of
// 512 bytes in subpackets of 128, a ZACK asked for at the end of each frame), the receiver
// as the box's (an invitation, a ZRPOS, a ZACK for each frame, an invitation after ZEOF, the
// closing ZFIN exchange).
class TFileCounter {
 public:
  struct TBytes {
    uint64_t sender = 0;
    uint64_t receiver = 0;
  };

  TBytes Count(const uint8_t* data, uint32_t length) {
    TBytes b;
    b.receiver += HexHeader(TZModem::ZRINIT, kInitFlags);
    uint8_t info[TZModem::kInfoLength] = {};
    std::snprintf(reinterpret_cast<char*>(info), sizeof info, "%lu",
                  static_cast<unsigned long>(length));
    b.sender += BinHeader(TZModem::ZFILE, 0) + Data(info, sizeof info, TZModem::ZCRCW);
    b.receiver += HexHeader(TZModem::ZRPOS, Position(0));

    // The data phase, frame by frame, as the sender runs it on a clean line.
    constexpr uint32_t kBlock = 128;
    constexpr int kFrame = 512;
    uint32_t position = 0;
    uint32_t acknowledged = 0;  // the position the receiver last acknowledged
    for (bool endOfFile = false; !endOfFile;) {
      b.sender += BinHeader(TZModem::ZDATA, position);
      int budget = kFrame;
      for (;;) {
        const uint32_t n = std::min(kBlock, length - position);
        const bool endOfData = n < kBlock;
        uint8_t kind = TZModem::ZCRCG;
        if (endOfData) {
          kind = acknowledged == 0 ? TZModem::ZCRCW : TZModem::ZCRCE;
        } else if ((budget -= static_cast<int>(n)) <= 0) {
          kind = TZModem::ZCRCW;
        }
        b.sender += Data(data + position, static_cast<int>(n), kind);
        position += n;
        if (kind == TZModem::ZCRCW) {
          // XON, then the ZACK for what the frame brought; a new frame follows, except after
          // the one empty subpacket of an empty file.
          b.receiver += 1 + HexHeader(TZModem::ZACK, Position(position));
          acknowledged = position;
          endOfFile = endOfData && length == 0;
          break;
        }
        if (endOfData) {
          endOfFile = true;
          break;
        }
      }
    }
    b.sender += BinHeader(TZModem::ZEOF, length);
    b.receiver += HexHeader(TZModem::ZRINIT, kInitFlags);
    b.sender += HexHeader(TZModem::ZFIN, Position(0));
    b.receiver += HexHeader(TZModem::ZFIN, Position(0));
    b.sender += 2;  // "OO"
    return b;
  }

 private:
  static constexpr uint8_t kInitFlags[4] = {0x00, 0x00, 0x01, 0x2B};

  static std::vector<uint8_t> Position(uint32_t p) {
    return {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16),
            static_cast<uint8_t>(p >> 24)};
  }
  uint64_t Take() {
    m_Engine.ZFlush();
    const uint64_t n = m_Port.bytes;
    m_Port.bytes = 0;
    return n;
  }
  uint64_t HexHeader(int type, const std::vector<uint8_t>& header) {
    m_Engine.ZSendHexHeader(4, type, header.data());
    return Take();
  }
  uint64_t HexHeader(int type, const uint8_t (&header)[4]) {
    m_Engine.ZSendHexHeader(4, type, header);
    return Take();
  }
  uint64_t BinHeader(int type, uint32_t position) {
    m_Engine.ZSendBinaryHeader(4, type, Position(position).data());
    return Take();
  }
  uint64_t Data(const uint8_t* data, int length, uint8_t end) {
    m_Engine.ZSendData(data, length, end);
    return Take();
  }

  TCountingPort m_Port;
  TZModem m_Engine{m_Port};
};

}  // namespace

TImageFacts DescribeBinImage(const std::string& path) {
  TImageFacts facts;
  facts.method = "ZModem download (.bin)";
  TFileSnapshot image;
  std::string why;
  const TFileRefusal refusal = image.Read(path, kMaxImageSize, &why);
  if (refusal == TFileRefusal::TooLarge) {
    facts.refusal = kImageTooLargeText;
    return facts;
  }
  if (refusal != TFileRefusal::None) {
    facts.refusal = why;
    return facts;
  }
  facts.checks = {"a regular file of at most 16,646,143 bytes (254 partitions of 64 KiB)"};
  facts.assumptions = {"a box that asks for image 0, then for each partition in order",
                       "a clean line: no frame repeated"};

  // The partitions as the split cuts them: a full last one is followed by an empty one.
  facts.tableName = "partitions";
  facts.columns = {"index", "size", "loadAddress"};
  std::vector<uint32_t> sizes;
  for (uint64_t at = 0;; at += kPartitionSize) {
    const uint32_t size =
        static_cast<uint32_t>(std::min<uint64_t>(kPartitionSize, image.Size() - at));
    sizes.push_back(size);
    if (size < kPartitionSize) break;
  }
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    facts.rows.push_back({TImageFacts::Number(static_cast<int64_t>(i)),
                          TImageFacts::Number(sizes[i]),
                          TImageFacts::Number(kFirstLoadAddress + i * kLoadAddressStep)});
  }

  TFileCounter counter;
  const auto request = [&] {
    const uint8_t packet[4] = {};
    const TFileCounter::TBytes b = counter.Count(packet, sizeof packet);
    facts.bytesFromBox += b.sender;
    facts.bytesToBox += b.receiver;
  };
  const auto answer = [&](const uint8_t* data, uint32_t length) {
    const TFileCounter::TBytes b = counter.Count(data, length);
    facts.bytesToBox += b.sender;
    facts.bytesFromBox += b.receiver;
  };
  facts.bytesFromBox += 1;  // the box's wake byte
  request();                // image choose
  TImageHeader_t header;
  header.Byte4 = header.Byte5 = header.Byte6 = 1;
  header.PartitionCount = static_cast<uint8_t>(sizes.size());
  header.Name[0] = 'f';
  header.NameLength = 1;
  uint8_t record[kHeaderBufferSize];
  answer(record, static_cast<uint32_t>(EncodeImageHeader(header, record)));
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    request();  // partition query
    TPartitionHeader_t partition;
    partition.Index = static_cast<uint8_t>(i);
    partition.Size = sizes[i];
    partition.LoadAddress = kFirstLoadAddress + static_cast<uint32_t>(i) * kLoadAddressStep;
    partition.Size16 = static_cast<uint16_t>(sizes[i] % 65536);
    partition.Field15 = 1;
    answer(record, static_cast<uint32_t>(EncodePartitionHeader(partition, record)));
    request();  // data request
    answer(image.Data() + i * kPartitionSize, sizes[i]);
  }
  request();  // the closing packet: no further partition
  return facts;
}
