#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes ".dl" images for tests, fuzz seeds and benchmarks: any module sizes, transfer
// flags and names, and files that break the format in one chosen way.

struct TDlModulePlan {
  uint32_t moduleSize = 0;
  uint16_t transferFlag = 0;  // nonzero: transferSize bytes are sent instead of moduleSize
  uint32_t transferSize = 0;
  int moduleId = -1;  // -1: the module's position in the table
  uint16_t attrWord = 0x0102;
  uint16_t moduleVersion = 1;
  uint16_t infoWord = 0x0304;
  uint16_t infoByteWord = 0x0005;
  uint32_t infoLong1 = 0x11111111;
  uint32_t infoLong2 = 0x22222222;
  uint32_t infoLong3 = 0x33333333;
  std::string text;  // the record's trailing text
  // The chunk's data; empty: a pattern of as many bytes as the module sends.
  std::vector<uint8_t> data;
  int64_t chunkLength = -1;  // the chunk's length field; -1: the number of data bytes
};

struct TDlImagePlan {
  uint32_t idValue = 0x01ABCDEF;
  uint16_t idWord1 = 0x1001;
  uint16_t idWord2 = 0x2002;
  uint16_t idWord3 = 0x3003;
  uint16_t idWord4 = 0x4004;
  std::string name = "BREVANT";
  int nameLength = -1;   // the header's field; -1: the length of `name`
  int moduleCount = -1;  // the header's field; -1: the number of modules
  std::vector<TDlModulePlan> modules;
  uint32_t mapLength = 0;  // 0 maps the whole file
  uint32_t seed = 1;       // of the module data pattern
};

// The image's bytes.
std::vector<uint8_t> BuildDlImage(const TDlImagePlan& plan);
// The bytes a module sends (what the box must end up with), as BuildDlImage writes them.
std::vector<uint8_t> DlModuleBytes(const TDlImagePlan& plan, int module);
// A plan with modules of the given sizes and patterned data.
TDlImagePlan DlImageWithModules(const std::vector<uint32_t>& sizes, uint32_t seed = 1);

// Ways to break an image, one invariant each.
enum class TDlBreak {
  None,
  ShortFile,                 // 3 bytes
  HeaderCut,                 // ends inside the fixed header
  NameBeyondFile,            // the file ends inside the image name
  NameTooLong,               // nameLength 256
  MapLengthBeyondFile,       // mapLength one byte more than the file
  TooManyModules,            // moduleCount 31
  ModulesOutOfOrder,         // the first two moduleIds swapped
  RecordBeyondMap,           // mapLength ends inside the module records
  ChunkBeyondFile,           // the last chunk claims more bytes than the file holds
  ChunkShorterThanTransfer,  // module 0 sends more bytes than its chunk holds
};
// Names as the dlimage command takes them ("short-file", ...); None for an unknown name.
TDlBreak DlBreakFromName(const std::string& name);
std::vector<std::string> DlBreakNames();
// A valid image of `plan` broken as asked (the plan needs at least two modules).
std::vector<uint8_t> BuildBrokenDlImage(const TDlImagePlan& plan, TDlBreak how);

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string* error = nullptr);
