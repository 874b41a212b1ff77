#pragma once

#include <string>

#include "session/image_facts.h"

// What a ".dl" image holds (its modules) and what a clean download of it puts on the line,
// for a box that asks for blocks of 16,384 bytes, four to a window (a DownloadInfoRequest
// with bufferSize 65536 and no maximumBlockSize, and a hardware descriptor).
TImageFacts DescribeDlImage(const std::string& path);
