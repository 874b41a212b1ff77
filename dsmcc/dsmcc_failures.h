#pragma once

#include <cstdint>

#include "session/failure.h"

// The ".dl" method's failure codes (the link's and the messages') as the session reports
// them: "dsmcc " + four upper-case hexadecimal digits + ": ", a text for some codes, and the
// kind of each.
TFailure DsmccFailure(int32_t code);
