#pragma once

#include <cstdint>

#include "session/failure.h"

// The ".bin" method's failure codes (the request dialogue's results) as the session reports
// them: "z" + the code in decimal + " :" + the code's text (none for a code without one),
// and the kind of each.
TFailure ZdlFailure(int32_t code);
