// Stands in until the dl role is built; it refuses to run so no test mistakes it for a box.
#include <cstdio>

#include "tools/box_emulator/box_roles.h"

int RunDlBox(TBoxContext&) {
  std::fprintf(stderr, "box-emulator: the dl role is not built\n");
  return BoxUsage;
}
void PrintDlBoxOptions() { std::printf("  (not built)\n"); }
