#pragma once

#include <string>

#include "session/brevant.h"
#include "session/failure.h"

// The error page's lines under the error text: what happened, in more words or in the
// system's, and what to do about it.
struct TFailureHelp {
  std::string reason;
  std::string advice;
};

// The advice speaks of the window's buttons and pages, or of the command line's options.
enum class TFace { Window, CommandLine };

// By the failure's kind; what the session knew of its line (a port that would not open, a
// device that went away, a box that fell silent) gives the reason in the system's words.
TFailureHelp DescribeFailure(TFailureKind kind, const TLineStatus_t& line,
                             TFace face = TFace::Window);
