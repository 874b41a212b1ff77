// ".dl" files from anywhere: the image decoder must refuse or describe them without reading
// outside the mapped bytes, and every module's data must lie inside them. The input is the
// file; its first four bytes say how much of it is mapped, as imageOpen does.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dsmcc/dl_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t mapLength =
      static_cast<uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
  if (mapLength > size) return 0;  // the mapping would fail
  const std::size_t mapped = mapLength == 0 ? size : mapLength;
  // A copy of exactly the mapped bytes, so a read past them is caught.
  std::unique_ptr<uint8_t[]> view(new uint8_t[mapped]);
  std::memcpy(view.get(), data, mapped);

  TDlImage_t image;
  if (imageDecode(image, view.get(), mapped) != ImageOk) return 0;
  const uint8_t* begin = view.get();
  const uint8_t* end = begin + mapped;
  unsigned sum = 0;
  for (int i = 0; i < image.moduleCount; ++i) {
    const TDlModule_t& m = image.modules[i];
    const uint32_t n = ModuleSendSize(m);
    if (n > 0 && (m.moduleData < begin || m.moduleData + n > end)) std::abort();
    for (uint32_t k = 0; k < n; ++k) sum += m.moduleData[k];
  }
  return static_cast<int>(sum & 0);
}
