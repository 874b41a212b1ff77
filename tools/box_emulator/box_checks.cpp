/*
 * Check helpers for a box emulator. LoadDlImage reads an image file, made of a header with module
 * entries followed by one data chunk per module, into a TBoxImage. DlInfoRequest and DlDataRequest
 * build request messages. CheckDlResponse compares the tool's info response with that image and
 * fills a TDlResponseFacts. NextDlBlock, DlBlockAt and CheckDlBlock then use those facts to walk
 * and check each download block in turn. The BIN helpers check image and partition headers against
 * the image size, and the two verdict functions print a result line and pass the status through.
 */
#include "tools/box_emulator/box_checks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Big-endian numbers from a byte vector; a read past the end marks the cursor bad.
class TCursor {
 public:
  // The cursor holds a reference to the vector, so the vector must outlive it; reads stop at end,
  // which may lie before the vector's end.
  TCursor(const std::vector<uint8_t>& bytes, std::size_t end) : m_Bytes(bytes), m_End(end) {}
  // Reads width bytes (at most 4) with the most significant byte first; for example, bytes 01 02
  // with a width of 2 give 0x0102. A short read returns 0 and sets the sticky bad flag, so callers
  // can check Bad once after a run of reads.
  uint32_t Take(int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
      if (m_At >= m_End) {
        m_Bad = true;
        return 0;
      }
      v = v << 8 | m_Bytes[m_At++];
    }
    return v;
  }
  void Skip(std::size_t n) {
    // Comparing against the remaining room, rather than forming m_At + n, keeps a huge n from
    // wrapping; once bad, the cursor sits at the end so every later Take fails as well.
    if (n > m_End - m_At) m_Bad = true;
    m_At = m_Bad ? m_End : m_At + n;
  }
  std::size_t At() const { return m_At; }
  bool Bad() const { return m_Bad; }

 private:
  const std::vector<uint8_t>& m_Bytes;
  std::size_t m_End;
  std::size_t m_At = 0;
  bool m_Bad = false;
};

}  // namespace

// width must be 4 or less to fit the local array.
void PutBe(std::vector<uint8_t>& out, uint32_t v, int width) {
  uint8_t bytes[4];
  PutBig(bytes, v, width);
  out.insert(out.end(), bytes, bytes + width);
}

// Reflected CRC-16 with polynomial 0xA001, initial value 0 and no final inversion; the DL messages
// carry it big-endian in their last two bytes.
uint16_t ArcCrc(const uint8_t* p, std::size_t n) {
  uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b)
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// CRC-32 computed most significant bit first with polynomial 0x04C11DB7 and an all-ones start,
// without a final complement; it is the check CheckDlBlock expects on each block.
uint32_t Mpeg2Crc(const uint8_t* p, std::size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= uint32_t{p[i]} << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

bool LoadDlImage(const std::string& path, TBoxImage& image, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot read " + path;
    return false;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  TCursor c(bytes, bytes.size());
  // The first four bytes give the length of the header region; 0 means the region runs to the end
  // of the file.
  const uint32_t mapLength = c.Take(4);
  if (c.Bad() || mapLength > bytes.size()) {
    why = "the image is shorter than its header says";
    return false;
  }
  TCursor r(bytes, mapLength == 0 ? bytes.size() : mapLength);
  r.Skip(8);
  image.idValue = r.Take(4);
  for (uint16_t& w : image.idWords) w = static_cast<uint16_t>(r.Take(2));
  r.Skip(4);
  // The name loop stops as soon as the cursor goes bad, so a huge length on a short file ends
  // quickly; the 255-name and 30-module limits are applied after the reads.
  const uint32_t nameLength = r.Take(2);
  for (uint32_t i = 0; i < nameLength && !r.Bad(); ++i)
    image.name.push_back(static_cast<char>(r.Take(1)));
  const uint32_t count = r.Take(2);
  if (r.Bad() || nameLength > 255 || count > 30) {
    why = "the image header is broken";
    return false;
  }
  image.modules.resize(count);
  for (TBoxModule& m : image.modules) {
    m.id = static_cast<uint16_t>(r.Take(2));
    m.attrWord = static_cast<uint16_t>(r.Take(2));
    m.size = r.Take(4);
    m.version = static_cast<uint16_t>(r.Take(2));
    m.infoWord = static_cast<uint16_t>(r.Take(2));
    m.infoByteWord = static_cast<uint16_t>(r.Take(2));
    m.transferFlag = static_cast<uint16_t>(r.Take(2));
    m.infoLong1 = r.Take(4);
    m.infoLong2 = r.Take(4);
    r.Skip(4);
    m.transferSize = r.Take(4);
    m.infoLong3 = r.Take(4);
    // Each module entry ends in a trailer whose 2-byte length precedes it and which is skipped
    // whole.
    r.Skip(r.Take(2));
  }
  r.Skip(2);
  for (TBoxModule& m : image.modules) {
    r.Skip(8);
    const uint32_t chunk = r.Take(4);
    r.Skip(2);
    // The bytes a module sends are its transfer size when its transfer flag is set, otherwise its
    // full size, taken from the start of its chunk; CheckDlResponse builds facts.sizes with the
    // same rule.
    const uint32_t send = m.transferFlag != 0 ? m.transferSize : m.size;
    if (r.Bad() || send > chunk) {
      why = "a module chunk of the image is broken";
      return false;
    }
    m.sent.assign(bytes.begin() + static_cast<long>(r.At()),
                  bytes.begin() + static_cast<long>(r.At() + send));
    r.Skip(chunk);
  }
  // This catches a final chunk that runs past the end of the region, which the per-chunk check
  // before it cannot see.
  if (r.Bad()) {
    why = "the image's data end early";
    return false;
  }
  return true;
}

// The message length is patched in once the body is known; it counts every byte after the 12-byte
// header, including the CRC appended last. Without the hardware descriptor the body ends at 35
// bytes, so the length is 35 + 2 - 12 = 25; with it, the length is 36.
std::vector<uint8_t> DlInfoRequest(const TDlRequestPlan& plan) {
  std::vector<uint8_t> m = {0x11, 0x03, 0x10, 0x01};
  PutBe(m, 0x80000001, 4);  // transactionId
  m.push_back(0xFF);        // reserved
  m.push_back(0x00);        // adaptationLength
  PutBe(m, 0, 2);           // messageLength, set below
  PutBe(m, plan.bufferSize, 4);
  PutBe(m, plan.maximumBlockSize, 2);
  std::vector<uint8_t> descriptors;
  int count = 0;
  auto descriptor = [&](uint8_t type, uint16_t model, uint16_t version) {
    const std::vector<uint8_t> d = {type,
                                    9,
                                    0x01,
                                    0x00,
                                    0x20,
                                    0x5C,
                                    static_cast<uint8_t>(model >> 8),
                                    static_cast<uint8_t>(model),
                                    static_cast<uint8_t>(version >> 8),
                                    static_cast<uint8_t>(version),
                                    0x00};
    descriptors.insert(descriptors.end(), d.begin(), d.end());
    ++count;
  };
  if (plan.hardwareDescriptor) descriptor(0x01, 0x0A01, 0x0003);
  descriptor(0x02, 0x0B02, 0x0107);
  // This length covers the 2-byte count that follows as well as the descriptors.
  PutBe(m, static_cast<uint32_t>(descriptors.size() + 2), 2);
  PutBe(m, static_cast<uint32_t>(count), 2);
  m.insert(m.end(), descriptors.begin(), descriptors.end());
  PutBe(m, 0, 2);  // privateDataLength
  const std::size_t messageLength = m.size() + 2 - 12;
  m[10] = static_cast<uint8_t>(messageLength >> 8);
  m[11] = static_cast<uint8_t>(messageLength);
  PutBe(m, ArcCrc(m.data(), m.size()), 2);
  return m;
}

// The message length 5 counts the module (2), the block (2) and the reason (1); no CRC is
// appended.
std::vector<uint8_t> DlDataRequest(uint32_t downloadId, uint8_t reason, uint16_t module,
                                   uint16_t block) {
  std::vector<uint8_t> m = {0x11, 0x03, 0x10, 0x04};
  PutBe(m, downloadId, 4);
  m.push_back(0xFF);
  m.push_back(0x00);
  PutBe(m, 5, 2);
  PutBe(m, module, 2);
  PutBe(m, block, 2);
  m.push_back(reason);
  return m;
}

// Without a buffer size the window is 1. Otherwise the block size is the maximum block size, or
// the buffer size capped at 16384, and the window is buffer / blockSize in 8 bits, at least 1. For
// example, a buffer of 40000 with no maximum gives 16384 and 2; a buffer of 1000 with a maximum of
// 4096 gives 0, raised to 1.
void DlExpectedWindow(const TDlRequestPlan& plan, uint16_t& blockSize, uint8_t& windowSize) {
  const uint32_t buffer = plan.bufferSize;
  const uint16_t maxBlock = plan.maximumBlockSize;
  if (buffer == 0) {
    windowSize = 1;
    blockSize = maxBlock != 0 ? maxBlock : 16384;
    return;
  }
  blockSize = maxBlock != 0 ? maxBlock : static_cast<uint16_t>(buffer < 16384 ? buffer : 16384);
  windowSize = static_cast<uint8_t>((buffer / blockSize) & 0xFF);
  if (windowSize == 0) windowSize = 1;
}

bool DlResponseIntact(const uint8_t* m, uint32_t length) {
  // Needs the 12-byte header and the 2-byte CRC, a message length that accounts for every byte
  // after the header, and a CRC over all but the last two bytes.
  return length >= 14 && GetBig(m + 10, 2) + 12u == length &&
         ArcCrc(m, length - 2) == GetBig(m + length - 2, 2);
}

std::string CheckDlResponse(const uint8_t* m, uint32_t length, const TBoxImage& image,
                            const TDlRequestPlan& plan, TDlResponseFacts& facts) {
  const std::size_t n = image.modules.size();
  const std::size_t nameLength = image.name.size() & 0xFF;
  // 32 fixed bytes, 32 per module entry, 17 bytes of private data before the name, then the name
  // and a 2-byte CRC; two modules with a 5-byte name give 51 + 64 + 5 = 120.
  const std::size_t want = 51 + 32 * n + nameLength;
  if (length != want) {
    return "DownloadInfoResponse of " + std::to_string(length) + " bytes, expected " +
           std::to_string(want);
  }
  if (ArcCrc(m, length - 2) != GetBig(m + length - 2, 2)) return "DownloadInfoResponse CRC-16 wrong";
  if (m[0] != 0x11 || m[1] != 0x03 || GetBig(m + 2, 2) != 0x1002 || m[9] != 0) {
    return "DownloadInfoResponse header wrong";
  }
  if (GetBig(m + 10, 2) != length - 12) return "DownloadInfoResponse messageLength wrong";
  // facts is filled as the checks pass, so after a failure it may hold only part of its fields.
  facts.downloadId = GetBig(m + 12, 4);
  if (facts.downloadId == 0) return "downloadId 0";
  uint16_t blockSize = 0;
  uint8_t windowSize = 0;
  DlExpectedWindow(plan, blockSize, windowSize);
  facts.blockSize = static_cast<uint16_t>(GetBig(m + 16, 2));
  facts.windowSize = m[18];
  // The ack period at byte 19 must equal the window size too.
  if (facts.blockSize != blockSize || facts.windowSize != windowSize || m[19] != windowSize) {
    return "blockSize/windowSize/ackPeriod " + std::to_string(facts.blockSize) + "/" +
           std::to_string(facts.windowSize) + "/" + std::to_string(m[19]) + ", expected " +
           std::to_string(blockSize) + "/" + std::to_string(windowSize);
  }
  if (GetBig(m + 20, 4) != 180000 || GetBig(m + 24, 4) != 3600000) return "download time-outs wrong";
  if (GetBig(m + 28, 2) != 0 || GetBig(m + 30, 2) != n) return "compatibility or module count wrong";
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t* e = m + 32 + 32 * i;
    const TBoxModule& mod = image.modules[i];
    const bool same = GetBig(e, 2) == mod.id && GetBig(e + 2, 4) == mod.size &&
                      e[6] == (mod.version & 0xFF) && e[7] == 24 && e[8] == 0x80 && e[9] == 0x22 &&
                      GetBig(e + 10, 2) == mod.infoWord && e[12] == (mod.infoByteWord & 0xFF) &&
                      e[14] == (mod.attrWord & 0xFF) && e[15] == (mod.transferFlag & 0xFF) &&
                      GetBig(e + 16, 4) == mod.infoLong1 && GetBig(e + 20, 4) == mod.infoLong2 &&
                      GetBig(e + 24, 4) == mod.transferSize && GetBig(e + 28, 4) == mod.infoLong3;
    if (!same) return "module entry " + std::to_string(i) + " differs from the image";
  }
  // The sizes drive NextDlBlock and DlBlockAt; a flagged module sends its transfer size, matching
  // what LoadDlImage put in sent.
  facts.sizes.clear();
  facts.versions.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t* e = m + 32 + 32 * i;
    facts.sizes.push_back(e[15] != 0 ? GetBig(e + 24, 4) : GetBig(e + 2, 4));
    facts.versions.push_back(e[6]);
  }
  const uint8_t* p = m + 32 + 32 * n;
  const bool privateOk = GetBig(p, 2) == nameLength + 17 &&
                         GetBig(p + 2, 3) == (image.idValue & 0xFFFFFF) &&
                         GetBig(p + 5, 2) == image.idWords[0] && GetBig(p + 7, 2) == image.idWords[1] &&
                         GetBig(p + 9, 2) == image.idWords[2] && GetBig(p + 11, 2) == image.idWords[3] &&
                         p[13] == 1 && p[14] == 0 && p[15] == 0 && p[16] == nameLength &&
                         std::memcmp(p + 17, image.name.data(), nameLength) == 0;
  if (!privateOk) return "private data differ from the image";
  return {};
}

// at is the running position and is advanced; block receives the position before the advance. Each
// block carries blockSize - 4 data bytes: with a block size of 1024 and a module of 2500, the
// lengths are 1020, 1020 and 460, and the next call moves to the next module. An empty module
// reached after another one yields a single zero-length block, but when at starts on an empty
// module, that module is passed with no block.
bool NextDlBlock(const TDlResponseFacts& facts, TDlBlockCursor& at, TDlBlockCursor& block,
                 uint32_t& length) {
  if (at.module >= facts.sizes.size()) return false;
  if (at.offset >= facts.sizes[at.module]) {
    // One module is passed per block, so an empty module after another still gets a block.
    ++at.module;
    at.block = 0;
    at.offset = 0;
    if (at.module >= facts.sizes.size()) return false;
  }
  block = at;
  length = std::min<uint32_t>(facts.blockSize - 4u, facts.sizes[at.module] - at.offset);
  at.offset += length;
  ++at.block;
  return true;
}

// Rebuilds the position of a requested block: the offset is block × (blockSize - 4), capped at the
// module size, with a 64-bit product so it cannot wrap. A block size of 1024 and block 3 give
// 3060, capped to 2500 for a 2500-byte module. A module out of range keeps offset 0.
TDlBlockCursor DlBlockAt(const TDlResponseFacts& facts, uint16_t module, uint16_t block) {
  TDlBlockCursor at{module, block, 0};
  if (module < facts.sizes.size()) {
    at.offset = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{block} * (facts.blockSize - 4u), facts.sizes[module]));
  }
  return at;
}

// A block is 18 header bytes, d data bytes and a 4-byte CRC. A bad CRC means damage on the line
// (Damaged); an intact block with wrong fields is Wrong, an intact block for another position is
// Elsewhere, and only a full match is Taken. want.module must index facts.versions.
TDlBlockCheck CheckDlBlock(const uint8_t* m, uint32_t length, const TDlResponseFacts& facts,
                           const TDlBlockCursor& want, uint32_t expected, std::string& why) {
  const std::string where =
      "block " + std::to_string(want.block) + " of module " + std::to_string(want.module);
  if (length < 22) {
    why = where + ": only " + std::to_string(length) + " bytes";
    return TDlBlockCheck::Damaged;
  }
  const uint32_t d = length - 22;
  if (Mpeg2Crc(m, 18 + d) != GetBig(m + 18 + d, 4)) {
    why = where + ": CRC-32 wrong";
    return TDlBlockCheck::Damaged;
  }
  // The CRC-32 holds: what follows is what the tool meant to send.
  if (m[0] != 0x11 || m[1] != 0x03 || GetBig(m + 2, 2) != 0x1003 || GetBig(m + 4, 4) != facts.downloadId ||
      m[8] != 0xFF || m[9] != 0 || GetBig(m + 10, 2) != d + 10 || m[15] != 0xFF) {
    why = where + ": header wrong";
    return TDlBlockCheck::Wrong;
  }
  const uint16_t module = static_cast<uint16_t>(GetBig(m + 12, 2));
  const uint16_t block = static_cast<uint16_t>(GetBig(m + 16, 2));
  if (module != want.module || block != want.block) {
    why = where + ": got block " + std::to_string(block) + " of module " + std::to_string(module);
    return TDlBlockCheck::Elsewhere;
  }
  if (m[14] != facts.versions[module]) {
    why = where + ": moduleVersion wrong";
    return TDlBlockCheck::Wrong;
  }
  if (d != expected) {
    why = where + ": " + std::to_string(d) + " data bytes, expected " + std::to_string(expected);
    return TDlBlockCheck::Wrong;
  }
  return TDlBlockCheck::Taken;
}

// Integer division plus one means an image that is an exact multiple of kBinPartition, or an empty
// one, gets a last partition whose size BinPartitionSize reports as 0.
int BinPartitionCount(std::size_t imageSize) {
  return static_cast<int>(imageSize / kBinPartition + 1);
}

uint32_t BinPartitionSize(std::size_t imageSize, int index) {
  // The begin offset is computed in 64 bits so a large index cannot wrap; partitions past the
  // image have size 0.
  const uint64_t begin = uint64_t{kBinPartition} * static_cast<uint64_t>(index);
  if (begin >= imageSize) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(kBinPartition, imageSize - begin));
}

// The header is 9 fixed bytes, a name whose length is the low 5 bits of byte 8, then 4 more bytes
// that start with a 15-bit extra length, read low byte first unlike the big-endian fields
// elsewhere, and the extra data. A 5-byte name with no extra data gives 18 bytes in all.
std::string CheckBinImageHeader(const uint8_t* p, uint32_t n, int partitions) {
  if (n < 14) return "image header of " + std::to_string(n) + " bytes";
  if (p[0] != 0x11) return "image header tag " + std::to_string(p[0]);
  const int image = (p[2] << 8) | p[3];
  if (image != 0) return "image header for image " + std::to_string(image);
  const int count = p[7];
  if (count != partitions) {
    return "image header counts " + std::to_string(count) + " partitions, the image has " +
           std::to_string(partitions);
  }
  const int nameLength = p[8] & 0x1F;
  const uint32_t extraAt = 9 + static_cast<uint32_t>(nameLength);
  if (extraAt + 4 > n) return "image header shorter than its name";
  const int extraLength = (p[extraAt] | (p[extraAt + 1] << 8)) & 0x7FFF;
  if (extraAt + 4 + static_cast<uint32_t>(extraLength) != n) {
    return "image header of " + std::to_string(n) + " bytes for its name and extra data";
  }
  return {};
}

std::string CheckBinPartitionHeader(const uint8_t* p, uint32_t n, int index, uint32_t size) {
  const std::string which = "partition " + std::to_string(index) + " header: ";
  if (n < 19) return which + std::to_string(n) + " bytes";
  if (p[0] != 0x22) return which + "tag " + std::to_string(p[0]);
  if (p[1] != index) return which + "index " + std::to_string(p[1]);
  if ((p[2] & 1) != 0) return which + "bit 0 of the flags set";
  const bool extension = (p[2] & 0x08) != 0;
  // Flag bit 3 adds 7 bytes, which also moves the 16-bit size from byte 13 to byte 20.
  if (n != (extension ? 26u : 19u)) return which + std::to_string(n) + " bytes";
  if (GetBig(p + 3, 3) != size) return which + "size " + std::to_string(GetBig(p + 3, 3));
  const uint32_t load = GetBig(p + 6, 3);
  // Partition i must load at 0x20000 + i × 0x10000, so partition 2 loads at 0x40000.
  if (load != 0x20000 + static_cast<uint32_t>(index) * 0x10000) {
    return which + "load address " + std::to_string(load);
  }
  const uint32_t size16 = GetBig(p + (extension ? 20 : 13), 2);
  // The 16-bit copy holds the size modulo 65536; a 70000-byte partition carries 4464.
  if (size16 != size % 65536) return which + "16-bit size " + std::to_string(size16);
  return {};
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  // Only a failed open returns false; an empty file gives an empty vector and true.
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

int DlVerdict(int status, const std::string& text) {
  std::printf("dl box: %s\n", text.c_str());
  // Flushed at once so the verdict line reaches a reader of the output even when the process ends
  // right after; the status is returned unchanged so callers can return this call directly.
  std::fflush(stdout);
  return status;
}

int BinVerdict(int status, const std::string& text) {
  // Same as DlVerdict, but the line also states OK for status 0 and FAIL otherwise.
  std::printf("BIN %s: %s\n", status == 0 ? "OK" : "FAIL", text.c_str());
  std::fflush(stdout);
  return status;
}
