#pragma once

#include <cstdint>
#include <string>

class TFileSnapshot;

// One module of a ".dl" image, as its record in the file describes it.
struct TDlModule_t {
  uint16_t moduleId = 0;
  uint16_t attrWord = 0;
  uint32_t moduleSize = 0;
  uint16_t moduleVersion = 0;
  uint16_t infoWord = 0;
  uint16_t infoByteWord = 0;
  uint16_t transferFlag = 0;  // nonzero: transferSize bytes are sent instead of moduleSize
  uint32_t infoLong1 = 0;
  uint32_t infoLong2 = 0;
  uint32_t transferSize = 0;
  uint32_t infoLong3 = 0;
  const uint8_t* moduleData = nullptr;  // inside the snapshot of the file
};

// The descriptor of a ".dl" image: what the DownloadInfoResponse announces and where the
// data blocks are cut from. It holds no copy of module data.
struct TDlImage_t {
  static constexpr int kMaxModules = 30;
  static constexpr int kMaxNameLength = 255;

  uint32_t idValue = 0;
  uint16_t idWord1 = 0;
  uint16_t idWord2 = 0;
  uint16_t idWord3 = 0;
  uint16_t idWord4 = 0;
  uint16_t nameLength = 0;
  char imageName[kMaxNameLength] = {};
  uint16_t moduleCount = 0;
  TDlModule_t modules[kMaxModules];
};

// The number of bytes sent for a module.
inline uint32_t ModuleSendSize(const TDlModule_t& m) {
  return m.transferFlag != 0 ? m.transferSize : m.moduleSize;
}

// Why imageOpen refused a file; each has its own log line.
enum TImageResult : int {
  ImageOk = 0,
  ImageCannotOpen,       // the file cannot be read (or is no regular file, or too large)
  ImageTooShort,         // fewer than 4 bytes
  ImageCannotMap,        // mapLength is beyond the end of the file
  ImageHeaderOutside,    // the header or the module count lies beyond the mapped bytes
  ImageNameTooLong,      // nameLength above 255
  ImageTooManyModules,   // moduleCount above 30
  ImageRecordOutside,    // a module record lies beyond the mapped bytes
  ImageModuleOrder,      // the moduleId of entry i is not i
  ImageChunkOutside,     // a data chunk lies beyond the mapped bytes
  ImageSendBeyondChunk,  // a module sends more bytes than its chunk holds
};

// Decodes an image from its mapped bytes, checking that every field, record and chunk lies
// inside them; `moduleData` then points into `data`. Logs which check failed.
TImageResult imageDecode(TDlImage_t& image, const uint8_t* data, std::size_t size);

// Larger ".dl" files are refused: images are megabytes, and the whole file is read into memory.
inline constexpr uint64_t kMaxDlImageFileSize = uint64_t{256} << 20;

// Reads the file once into `snapshot` (which the image then points into, until it is cleared)
// and fills `image`. Every field, record and chunk is checked to lie inside the first
// mapLength bytes (the whole file for 0), so that nothing later reads outside them; nothing
// done to the file afterwards reaches the download. Logs "size: ..." and, on a refusal,
// which check failed (SessionLogLine).
TImageResult imageOpen(TDlImage_t& image, TFileSnapshot& snapshot, const std::string& fileName);
