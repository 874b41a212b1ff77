#include "platform/file_names.h"

bool FileNamesIgnoreCase() {
  return true;
}
