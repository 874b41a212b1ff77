/*
 * Cuts a ".bin" image into the work files a ZModem download serves: a header and a data file per
 * partition under the image's directory, and an image header holding the partition count. It also
 * encodes both header records byte by byte, and counts the line bytes of a clean download.
 * SplitImage reads the file once, writes each partition's data and then its header, and writes the
 * image header last. BinDownloadLineBytes replays the same requests and answers on counters only.
 */
#include "zmdownload/image_split.h"

#include <algorithm>

#include "platform/byte_order.h"
#include "platform/file_snapshot.h"
#include "platform/work_dir.h"
#include "session/report.h"
#include "zmodem/frame_policy.h"

// Swaps the two bytes: 0x1234 gives 0x3412.
uint16_t SwapBytes16(uint16_t value) {
  return static_cast<uint16_t>((value >> 8) | (value << 8));
}

// Reverses the four bytes: 0x11223344 gives 0x44332211.
uint32_t SwapBytes32(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

// The record takes 13 + n + l bytes: two marker bytes, image number (2), three bytes, count, a
// byte with the name flag in bit 5 and the name length in bits 0 to 4, name, extra length (2),
// extra, trailer (2). When that total is odd, a space is added to the name and the record keeps
// it, so a second encoding adds none. Example: name "f" and no extra give 9 + 1 + 0, even, so 14
// bytes.
int EncodeImageHeader(TImageHeader_t& record, std::span<uint8_t> buffer) {
  std::size_t n = record.NameLength;
  const std::size_t l = record.ExtraLength;
  const bool pad = (9 + n + l) % 2 != 0;
  if (n + (pad ? 1 : 0) > 31 || l > 0x7FFF || (l > 0 && record.Extra == nullptr) ||
      13 + n + (pad ? 1 : 0) + l > buffer.size()) {
    return 0;
  }
  if (pad) {
    record.Name[n++] = ' ';
    record.NameLength = static_cast<uint8_t>(n);
  }
  uint8_t* p = buffer.data();
  *p++ = 0x11;
  *p++ = 0x00;
  p = PutBig(p, record.ImageNumber, 2);
  *p++ = record.Byte4;
  *p++ = record.Byte5;
  *p++ = record.Byte6;
  *p++ = record.PartitionCount;
  *p++ = static_cast<uint8_t>(((record.NameFlag & 1) << 5) | n);
  for (std::size_t i = 0; i < n; ++i) *p++ = record.Name[i];
  // The one little-endian number of the record.
  const uint16_t extra = static_cast<uint16_t>(l | ((record.ExtraFlag & 1u) << 15));
  *p++ = static_cast<uint8_t>(extra);
  *p++ = static_cast<uint8_t>(extra >> 8);
  for (std::size_t i = 0; i < l; ++i) *p++ = record.Extra[i];
  p = PutBig(p, record.Trailer, 2);
  return static_cast<int>(p - buffer.data());
}

// The record is 19 bytes: marker, index, flag byte, size (3), load address (3), FieldF (4), then
// Size16, Field15 and TrailerH (2 each). The extension adds the size again (3) and FieldG (4),
// giving 26. Returns 0 when the buffer is shorter.
int EncodePartitionHeader(const TPartitionHeader_t& record, std::span<uint8_t> buffer) {
  const bool extension = (record.Extension & 1) != 0;
  const int length = extension ? 26 : 19;
  if (buffer.size() < static_cast<std::size_t>(length)) return 0;
  uint8_t* p = buffer.data();
  *p++ = 0x22;
  *p++ = record.Index;
  *p++ = static_cast<uint8_t>((record.Nibble << 4) | ((record.Extension & 1) << 3) |
                              ((record.FlagD & 1) << 2) | ((record.FlagE & 1) << 1));
  p = PutBig(p, record.Size, 3);
  p = PutBig(p, record.LoadAddress, 3);
  p = PutBig(p, record.FieldF, 4);
  if (extension) {
    p = PutBig(p, record.Size, 3);
    p = PutBig(p, record.FieldG, 4);
  }
  p = PutBig(p, record.Size16, 2);
  p = PutBig(p, record.Field15, 2);
  p = PutBig(p, record.TrailerH, 2);
  return length;
}

// Paths inside the work directory: image 3 gives "3.hdr" and directory "3", and its partition 0
// gives "3/0.hdr" and "3/0.dat".
std::string ImageHeaderName(int image) {
  return std::to_string(image) + ".hdr";
}
std::string ImageDirName(int image) {
  return std::to_string(image);
}
std::string PartitionHeaderName(int image, int index) {
  return std::to_string(image) + "/" + std::to_string(index) + ".hdr";
}
std::string PartitionDataName(int image, int index) {
  return std::to_string(image) + "/" + std::to_string(index) + ".dat";
}

// The count goes into an 8-bit field, and fields not set here keep the struct's defaults.
TImageHeader_t SplitImageHeader(int count) {
  TImageHeader_t image;
  image.ImageNumber = kSplitImageNumber;
  image.Byte4 = image.Byte5 = image.Byte6 = 1;
  image.PartitionCount = static_cast<uint8_t>(count);
  image.Name[0] = 'f';
  image.NameLength = 1;
  return image;
}

TPartitionHeader_t SplitPartitionHeader(int index, uint32_t size) {
  TPartitionHeader_t record;
  record.Index = static_cast<uint8_t>(index);
  record.Size = size;
  record.LoadAddress = kFirstLoadAddress + static_cast<uint32_t>(index) * kLoadAddressStep;
  // Size modulo 65536: 1000 stays 1000, and 65536 gives 0.
  record.Size16 = static_cast<uint16_t>(size % 65536);
  record.Field15 = 1;
  return record;
}

// Every partition is kPartitionSize (P) except the last: 2P+5 bytes give P, P, 5; exactly 2P gives
// P, P, 0; an empty image gives a single 0. imageSize - at cannot underflow, because at reaches
// imageSize only after a full partition, which yields 0 and ends the loop.
std::vector<uint32_t> PartitionSizes(uint64_t imageSize) {
  // A full last partition is followed by an empty one.
  std::vector<uint32_t> sizes;
  for (uint64_t at = 0;; at += kPartitionSize) {
    const auto size = static_cast<uint32_t>(std::min<uint64_t>(kPartitionSize, imageSize - at));
    sizes.push_back(size);
    if (size < kPartitionSize) return sizes;
  }
}

TLineBytes BinDownloadLineBytes(const uint8_t* image, uint64_t size) {
  TLineBytes total;
  // A box request is a zeroed 4-byte packet that the box sends as a ZModem file, so the sender's
  // bytes count as from the box; an answer goes the other way.
  const auto request = [&] {
    const uint8_t packet[4] = {};
    const TZFileLineBytes b = ZFileLineBytes(packet, sizeof packet);
    total += {b.receiver, b.sender};
  };
  const auto answer = [&](const uint8_t* data, uint32_t length) {
    const TZFileLineBytes b = ZFileLineBytes(data, length);
    total += {b.sender, b.receiver};
  };
  const std::vector<uint32_t> sizes = PartitionSizes(size);
  uint8_t record[kHeaderBufferSize];
  total.fromBox += 1;  // the box's wake byte
  request();           // image choose
  TImageHeader_t header = SplitImageHeader(static_cast<int>(sizes.size()));
  answer(record, static_cast<uint32_t>(EncodeImageHeader(header, record)));
  // Each partition adds two requests, each followed by its answer: the header query with the
  // partition header, then the data request with the data. The record buffer is reused for every
  // header.
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    request();  // partition query
    answer(record, static_cast<uint32_t>(EncodePartitionHeader(
                       SplitPartitionHeader(static_cast<int>(i), sizes[i]), record)));
    request();  // data request
    answer(image + i * kPartitionSize, sizes[i]);
  }
  request();  // the closing packet: no further partition
  return total;
}

int SplitImage(const std::string& path, TWorkDir& workDir, TSplitHost& host,
               TLineBytes* lineBytes) {
  // The image is read once, whole, into memory: every partition comes from the file as it was
  // at that moment, whatever happens to the file during the split or the download.
  TFileSnapshot input;
  std::string why;
  const TFileRefusal refusal = input.Read(path, kMaxImageSize, &why);
  std::string reason;
  if (!workDir.Create(&reason)) {
    // Shows up as the failure to create the first work file.
    SessionLogF("Can't create the work directory: %s", reason.c_str());
  }
  // Partition index and count are 8-bit fields and the load address holds 24 bits: refuse
  // an image they cannot describe before writing anything.
  if (refusal == TFileRefusal::TooLarge) {
    SessionLogF("Image too large: %s; at most %d partitions.", why.c_str(), kMaxPartitions);
    host.Fail(kImageTooLargeText, TFailureKind::WrongImage);
    return SplitFailed;
  }
  if (refusal != TFileRefusal::None) {
    SessionLogF("Can't read %s: %s", path.c_str(), why.c_str());
    host.Fail("Could not open the input file " + path + ".", TFailureKind::ImageBroken);
    return SplitFailed;
  }
  workDir.MakeDir(ImageDirName(kSplitImageNumber));

  uint8_t header[kHeaderBufferSize];
  int count = 0;
  for (;;) {
    // Checked before each partition, so an abort leaves the partitions written so far and no image
    // header.
    if (host.TerminateRequested()) return SplitAborted;
    const int i = count;
    host.SetProgress(0, i, -1, std::string());
    TWorkFile data = workDir.CreateFile(PartitionDataName(kSplitImageNumber, i));
    if (!data.IsOpen()) {
      host.Fail("Could not create partition data file.", TFailureKind::WorkSpace);
      return SplitFailed;
    }
    const std::size_t offset = static_cast<std::size_t>(i) * kPartitionSize;
    // For the empty partition after a full one, offset equals the image size, so copied is 0 and
    // the data file is empty.
    const std::size_t copied = std::min<std::size_t>(kPartitionSize, input.Size() - offset);
    // A partition filled to the last byte is followed by one more, empty partition.
    const bool endOfInput = copied < kPartitionSize;
    // A partition that did not reach the disk in full would reach the box short.
    if (!data.Write(input.Data() + offset, copied)) {
      host.Fail("Could not create partition data file.", TFailureKind::WorkSpace);
      return SplitFailed;
    }
    data.Close();

    const int length =
        EncodePartitionHeader(SplitPartitionHeader(i, static_cast<uint32_t>(copied)), header);
    TWorkFile headerFile = workDir.CreateFile(PartitionHeaderName(kSplitImageNumber, i));
    if (!headerFile.IsOpen() || !headerFile.Write(header, static_cast<std::size_t>(length))) {
      host.Fail("Could not create partition header file.", TFailureKind::WorkSpace);
      return SplitFailed;
    }
    headerFile.Close();
    ++count;
    // Leaves after the partition that ended the input, so count equals
    // PartitionSizes(input.Size()).size().
    if (endOfInput) break;
  }
  // Must come before input.Clear(), because it reads the image's bytes.
  if (lineBytes != nullptr) *lineBytes = BinDownloadLineBytes(input.Data(), input.Size());
  input.Clear();
  if (host.TerminateRequested()) return SplitAborted;

  // The image header is written last because it carries the final count.
  TImageHeader_t image = SplitImageHeader(count);
  const int length = EncodeImageHeader(image, header);
  TWorkFile imageFile = workDir.CreateFile(ImageHeaderName(kSplitImageNumber));
  if (!imageFile.IsOpen() || !imageFile.Write(header, static_cast<std::size_t>(length))) {
    host.Fail("Could not create image header file.", TFailureKind::WorkSpace);
    return SplitFailed;
  }
  imageFile.Close();

  host.SetProgress(0, kOpenFileProgressMax, -1, std::string());
  // Slot 1 starts at 0 of count, the number of partitions written.
  host.SetProgress(1, 0, count, std::string());
  return SplitOk;
}
