// Stands in until the bin role is built; it refuses to run so no test mistakes it for a box.
#include <cstdio>

#include "tools/box_emulator/box_roles.h"

int RunBinBox(TBoxContext&) {
  std::fprintf(stderr, "box-emulator: the bin role is not built\n");
  return BoxUsage;
}
void PrintBinBoxOptions() { std::printf("  (not built)\n"); }
