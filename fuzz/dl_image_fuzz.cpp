// ".dl" files from anywhere: imageOpen must refuse or describe them without reading outside
// the mapped bytes, and every module's data must lie inside them.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dsmcc/dl_image.h"
#include "platform/file_mapping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    char name[] = "/tmp/brevant-dl-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  TFileMapping mapping;
  TDlImage_t image;
  if (imageOpen(image, mapping, path) != ImageOk) return 0;
  const uint8_t* begin = mapping.Data();
  const uint8_t* end = begin + mapping.Size();
  unsigned sum = 0;
  for (int i = 0; i < image.moduleCount; ++i) {
    const TDlModule_t& m = image.modules[i];
    const uint32_t n = ModuleSendSize(m);
    if (n > 0 && (m.moduleData < begin || m.moduleData + n > end)) std::abort();
    for (uint32_t k = 0; k < n; ++k) sum += m.moduleData[k];
  }
  return static_cast<int>(sum & 0);
}
