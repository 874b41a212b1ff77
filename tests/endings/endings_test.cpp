// The endings that take seconds; those whose own time is minutes are in endings_long_test.cpp.

#include "tests/endings/endings_table.h"

namespace {

const std::string kTimedOut = "dsmcc 0110: Download interrupted, timed out";
const std::string kCorrupted = "dsmcc 0111: Download interrupted, corrupted";
// A box that asks for one block per window: each block is a message of its own.
const std::vector<std::string> kOneBlockWindows = {"--buffer-size", "200", "--max-block-size",
                                                   "104"};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Seconds: what the protocol itself takes for the ending, and what the tool may add to hear
// a box that asks again (5 s) or a late answer. A box that starts later (--start-delay) adds
// its delay.
const TEnding kEndings[] = {
    // ".dl": DownloadInfoRequest, DownloadInfoResponse (the tool's message 1), then the
    // blocks (messages 2, 3, ...) as the box's DownloadDataRequests (its requests 2, 3, ...)
    // ask for them.
    {"clean path", "dl", {}, 0, "Download OK", 10},
    {"length headers written a byte at a time 60 ms apart",
     "dl",
     {"--header-gap", "60", "--start-delay", "1500"},
     0,
     "Download OK",
     12},
    {"an answer 150 ms late",
     "dl",
     {"--late-at", "message:1", "--late-ms", "150"},
     0,
     "Download OK",
     10},
    {"an answer 1 s late", "dl", {"--late-at", "message:1", "--late-ms", "1000"}, 1, kTimedOut, 11},
    {"END ends the response", "dl", {"--end-at", "message:1:0"}, 1, "dsmcc 0113: ", 8},
    {"END ends a block", "dl", {"--end-at", "message:2:1"}, 1, "dsmcc 0113: ", 8},
    {"silent after its request", "dl", {"--silent-at", "message:1"}, 1, kTimedOut, 9},
    {"silent in the middle of a block", "dl", {"--silent-at", "message:2:1"}, 1, kCorrupted, 11},
    {"seven zero bytes while the tool waits",
     "dl",
     {"--power-loss-at", "start", "--start-delay", "1500"},
     1,
     kTimedOut,
     8},
    {"seven zero bytes in place of a request", "dl",
     With(kOneBlockWindows, {"--power-loss-at", "request:3"}), 1, kTimedOut, 12},
    {"hang-up while the tool waits",
     "dl",
     {"--hangup-at", "start", "--start-delay", "1500"},
     1,
     kTimedOut,
     4},
    {"hang-up in place of a request", "dl", With(kOneBlockWindows, {"--hangup-at", "request:3"}), 1,
     kTimedOut, 4},
    {"hang-up in the middle of a block", "dl", {"--hangup-at", "message:2:1"}, 1, kCorrupted, 4},
    {"a block size its blocks cannot count",
     "dl",
     {"--max-block-size", "65530"},
     1,
     "dsmcc 005A: Block size too large",
     4,
     "no length header"},

    // ".bin": wake byte, the first request, the image header (the tool's file 1), then per
    // partition a query, its header (file 2, 4, ...), a data request and its data (3, 5, ...).
    {"clean path", "bin", {}, 0, "Download OK", 10},
    {"an answer 500 ms late",
     "bin",
     {"--late-at", "message:1", "--late-ms", "500"},
     0,
     "Download OK",
     10},
    // The box's invitation crosses the ZFILE; the tool offers it again after 5 s of quiet and
    // waits 10 s and a short look of 3 s for the answer, which comes after that.
    {"an answer 20 s late",
     "bin",
     {"--late-at", "message:3", "--late-ms", "20000"},
     1,
     "z2 :Time out",
     20},
    {"ZFIN answers ZFILE", "bin", {"--end-at", "message:1"}, 1, "z2 :Time out", 5},
    {"silent after the tool's ZFILE", "bin", {"--silent-at", "message:1"}, 1, "z2 :Time out", 20},
    {"hang-up while the tool waits",
     "bin",
     {"--hangup-at", "start", "--start-delay", "1500"},
     1,
     "z0 :Unspecified error",
     4},
    {"hang-up in place of a data request",
     "bin",
     {"--hangup-at", "request:3"},
     1,
     "z0 :Unspecified error",
     4},
    {"hang-up in the middle of a partition",
     "bin",
     {"--hangup-at", "message:3:5"},
     1,
     "z2 :Time out",
     4},
    // The box's receiver runs out of tries on a line that has turned to noise and gives up:
    // it says nothing more, the line stays, and the tool's wait for an answer runs out.
    {"a box that gives up on a line of noise",
     "bin",
     {"--noise-at", "message:3:5"},
     1,
     "z2 :Time out",
     16,
     "heard only noise"},
};

TEST_P(Endings, EndsAsTheRowSays) {
  RunRow();
}

INSTANTIATE_TEST_SUITE_P(StrictBox, Endings, ::testing::ValuesIn(kEndings), TestName);

}  // namespace
