/*
 * Checks and decodes a ".dl" image. imageOpen reads the file into a snapshot, takes its first four
 * bytes as the big-endian length of the image (0 means the whole file) and hands that many bytes
 * to imageDecode. Through TReader, imageDecode reads the fixed header, the name and the module
 * count, then one record per module, then one data chunk per module after a two-byte gap. It stops
 * at the first field that does not fit. Every refusal is logged and clears the snapshot.
 */
#include "dsmcc/dl_image.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/file_snapshot.h"
#include "session/report.h"

namespace {

constexpr std::size_t kHeaderFixedPart = 26;  // up to and including nameLength
constexpr std::size_t kRecordFixedPart = 38;  // up to and including textLength
constexpr std::size_t kChunkHeader = 14;      // up to the module data
constexpr std::size_t kGapAfterRecords = 2;

// Reads big-endian numbers from the mapped bytes; every read is checked against the end.
class TReader {
 public:
  TReader(const uint8_t* data, std::size_t size) : m_Data(data), m_Size(size) {}
  // The test is written as length <= m_Size - offset so that a large offset plus length cannot
  // wrap round, and an offset past the end fails on its own. With size 100, Has(90, 10) holds,
  // while Has(90, 11) and Has(101, 0) fail.
  bool Has(std::size_t offset, std::size_t length) const {
    return offset <= m_Size && length <= m_Size - offset;
  }
  uint16_t U16(std::size_t offset) const { return GetBig16(m_Data + offset); }
  uint32_t U32(std::size_t offset) const { return GetBig32(m_Data + offset); }
  const uint8_t* At(std::size_t offset) const { return m_Data + offset; }
  std::size_t Size() const { return m_Size; }

 private:
  const uint8_t* m_Data;
  std::size_t m_Size;
};

TImageResult Refuse(TImageResult result, TFileSnapshot& snapshot) {
  snapshot.Clear();
  return result;
}

}  // namespace

TImageResult imageDecode(TDlImage_t& image, const uint8_t* data, std::size_t size) {
  // The image is reset first, so no field of an earlier image survives into this decode.
  image = TDlImage_t{};
  const TReader in(data, size);
  if (!in.Has(0, kHeaderFixedPart)) {
    SessionLogF("imageOpen: the header needs %zu bytes, %zu are mapped", kHeaderFixedPart,
                in.Size());
    return ImageHeaderOutside;
  }
  image.idValue = in.U32(8);
  image.idWord1 = in.U16(12);
  image.idWord2 = in.U16(14);
  image.idWord3 = in.U16(16);
  image.idWord4 = in.U16(18);
  image.nameLength = in.U16(24);
  if (image.nameLength > TDlImage_t::kMaxNameLength) {
    SessionLogF("imageOpen: nameLength %u is above %d", image.nameLength,
                TDlImage_t::kMaxNameLength);
    return ImageNameTooLong;
  }
  std::size_t offset = kHeaderFixedPart;
  // The name is nameLength bytes and the module count is the two bytes after it; both are checked
  // before either is read.
  if (!in.Has(offset, image.nameLength + 2u)) {
    SessionLogF("imageOpen: the image name and module count lie beyond the %zu mapped bytes",
                in.Size());
    return ImageHeaderOutside;
  }
  std::memcpy(image.imageName, in.At(offset), image.nameLength);
  offset += image.nameLength;
  image.moduleCount = in.U16(offset);
  offset += 2;
  if (image.moduleCount > TDlImage_t::kMaxModules) {
    SessionLogF("imageOpen: moduleCount %u is above %d", image.moduleCount,
                TDlImage_t::kMaxModules);
    return ImageTooManyModules;
  }

  for (int i = 0; i < image.moduleCount; ++i) {
    // The fixed part is checked before its textLength (at +36) is read, and the short-circuit
    // keeps that order; the variable text after it must then fit as well.
    if (!in.Has(offset, kRecordFixedPart) ||
        !in.Has(offset + kRecordFixedPart, in.U16(offset + 36))) {
      SessionLogF("imageOpen: the record of module %d lies beyond the %zu mapped bytes", i,
                  in.Size());
      return ImageRecordOutside;
    }
    TDlModule_t& m = image.modules[i];
    m.moduleId = in.U16(offset);
    m.attrWord = in.U16(offset + 2);
    m.moduleSize = in.U32(offset + 4);
    m.moduleVersion = in.U16(offset + 8);
    m.infoWord = in.U16(offset + 10);
    m.infoByteWord = in.U16(offset + 12);
    m.transferFlag = in.U16(offset + 14);
    m.infoLong1 = in.U32(offset + 16);
    m.infoLong2 = in.U32(offset + 20);
    m.transferSize = in.U32(offset + 28);
    m.infoLong3 = in.U32(offset + 32);
    // A requested module number is taken as the position in the table.
    if (m.moduleId != i) {
      SessionLogF("imageOpen: the record at position %d has moduleId %u", i, m.moduleId);
      return ImageModuleOrder;
    }
    // A record is 38 bytes plus its textLength, so a text of 10 bytes makes a record of 48 bytes.
    offset += kRecordFixedPart + in.U16(offset + 36);
  }

  // The gap has no check of its own. If it runs past the end, the next Has sees an offset beyond
  // the size and refuses the chunk.
  offset += kGapAfterRecords;
  for (int i = 0; i < image.moduleCount; ++i) {
    if (!in.Has(offset, kChunkHeader)) {
      SessionLogF("imageOpen: the data chunk of module %d lies beyond the %zu mapped bytes", i,
                  in.Size());
      return ImageChunkOutside;
    }
    const uint32_t chunkLength = in.U32(offset + 8);
    if (!in.Has(offset + kChunkHeader, chunkLength)) {
      SessionLogF("imageOpen: the %u data bytes of module %d lie beyond the %zu mapped bytes",
                  chunkLength, i, in.Size());
      return ImageChunkOutside;
    }
    TDlModule_t& m = image.modules[i];
    // A module with transferFlag 0 and moduleSize 1000 fits a chunk of 1000 bytes, but moduleSize
    // 1001 is refused, so sending never reads past the chunk.
    if (ModuleSendSize(m) > chunkLength) {
      SessionLogF("imageOpen: module %d sends %u bytes, its chunk holds %u", i, ModuleSendSize(m),
                  chunkLength);
      return ImageSendBeyondChunk;
    }
    m.moduleData = in.At(offset + kChunkHeader);
    offset += kChunkHeader + chunkLength;
  }
  return ImageOk;
}

TImageResult imageOpen(TDlImage_t& image, TFileSnapshot& snapshot, const std::string& fileName) {
  image = TDlImage_t{};
  std::string reason;
  const TFileRefusal refusal = snapshot.Read(fileName, kMaxDlImageFileSize, &reason);
  if (refusal != TFileRefusal::None) {
    SessionLogF("imageOpen: cannot read %s: %s", fileName.c_str(), reason.c_str());
    return Refuse(ImageCannotOpen, snapshot);
  }
  if (snapshot.Size() < 4) {
    SessionLogF("imageOpen: %s holds fewer than 4 bytes", fileName.c_str());
    return Refuse(ImageTooShort, snapshot);
  }
  // mapLength is the first four bytes, read big-endian. A file of 10000 bytes may map 8000 of
  // them, but a mapLength of 12000 is refused below.
  const uint32_t mapLength = TReader(snapshot.Data(), 4).U32(0);
  SessionLogF("size: %ul", mapLength);
  if (mapLength > snapshot.Size()) {
    SessionLogF("imageOpen: the file holds %zu bytes, fewer than the %u to map", snapshot.Size(),
                mapLength);
    return Refuse(ImageCannotMap, snapshot);
  }
  // Only the first mapLength bytes are the image (all of them for 0).
  const TImageResult result =
      imageDecode(image, snapshot.Data(), mapLength == 0 ? snapshot.Size() : mapLength);
  if (result != ImageOk) return Refuse(result, snapshot);
  return ImageOk;
}
