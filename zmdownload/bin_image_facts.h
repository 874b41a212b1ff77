#pragma once

#include <string>

#include "session/image_facts.h"

// What a ".bin" image becomes (its partitions) and what a clean download of it puts on the
// line: every request of the box and every answer of the tool as one ZModem file each.
TImageFacts DescribeBinImage(const std::string& path);
