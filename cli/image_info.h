#pragma once

#include <string>

// What an image holds and what its download takes, without a box: the method, the method's
// table of the image (modules, partitions), the checks it passed, the bytes that will cross
// the line each way and the time that takes at the line's rate. On standard output, as text or as
// one JSON object. False (after saying why on standard error) when the image is refused.
bool PrintImageInfo(const std::string& image, bool json);
