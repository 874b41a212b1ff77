// The endings against the strict box whose own time is minutes: waits the protocols
// themselves prescribe, each ended with its error.

#include "tests/endings/endings_table.h"

namespace {

const TEnding kLongEndings[] = {
    // The tool waits 180 s (the download window of its response) for the next request.
    {"silent after the first window",
     "dl",
     {"--buffer-size", "200", "--max-block-size", "104", "--silent-at", "request:3"},
     1,
     "dsmcc 0110: Download interrupted, timed out",
     185},
    // The receiver's invitations, 15 of 10 s, then the block fallback's attempts.
    {"silent after the wake byte",
     "bin",
     {"--silent-at", "request:1"},
     1,
     "z0 :Unspecified error",
     210},
    {"seven zero bytes in place of the wake byte",
     "bin",
     {"--power-loss-at", "start", "--start-delay", "1500"},
     1,
     "z0 :Unspecified error",
     212},
    // Not asked for a partition although the image has some: no finished download.
    {"silent after the image header", "bin", {"--silent-at", "request:2"}, 1, "z2 :Time out", 210},
};

TEST_P(Endings, EndsAsTheRowSays) {
  RunRow();
}

INSTANTIATE_TEST_SUITE_P(StrictBoxLong, Endings, ::testing::ValuesIn(kLongEndings), TestName);

}  // namespace
