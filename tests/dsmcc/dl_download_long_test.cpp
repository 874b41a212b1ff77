// The ".dl" download end to end on a faulty line and at the real pace.

#include "tests/dsmcc/dl_download_fixture.h"

namespace {

// On a faulty line a download may fail, but only with a link error: never success with
// data the box did not get. The link has no sequence numbers, so a lost ACK makes the box
// store a datagram twice; the message length and the CRCs catch that.
TEST_F(DlDownload, AFaultyLineEndsInSuccessOrALinkErrorNeverInWrongData) {
  const std::string image = Image(DlImageWithModules({20000, 0, 9000, 1}));
  int succeeded = 0;
  for (const char* fault : {"--ber", "--drop"}) {
    for (int seed = 1; seed <= 6; ++seed) {
      const std::string rate = std::string(fault) == "--ber" ? "0.00005" : "0.0002";
      const TRunResult r = Run(image, {fault, rate, "--seed", std::to_string(seed)}, {}, 120000);
      const std::string name = std::string(fault) + " seed " + std::to_string(seed);
      if (r.cli == 0) {
        ++succeeded;
        EXPECT_EQ(r.box, 0) << name << ": the tool reported success\n" << r.boxOut;
        EXPECT_EQ(Verdict(r.boxOut).rfind("dl box: all 4 modules matched", 0), 0u) << name;
      } else {
        EXPECT_EQ(r.cli, 1) << name << "\n" << r.cliErr;
        EXPECT_TRUE(r.cliLast.rfind("dsmcc 011", 0) == 0) << name << ": " << r.cliLast;
        EXPECT_NE(r.box, 0) << name;
      }
    }
  }
  // At these rates most downloads get through.
  EXPECT_GE(succeeded, 6);
}

// The goal for a faulty line: at bit error rate 1e-5 at least 97 of 100 downloads of 200 KB
// complete; the others end with the tool's error text, and none is reported a success with
// data the box did not get.
TEST_F(DlDownload, NinetySevenOfAHundredCompleteAtOneBitErrorIn100000) {
  const std::string image = Image(DlImageWithModules({51200, 51200, 51200, 51200}));
  int complete = 0;
  for (int seed = 1; seed <= 100; ++seed) {
    const TRunResult r =
        Run(image, {"--ber", "1e-5", "--seed", std::to_string(seed)}, {"-q"}, 120000);
    const std::string name = "seed " + std::to_string(seed);
    if (r.cli == 0 && r.box == 0) {
      ++complete;
      continue;
    }
    EXPECT_NE(r.cli, 0) << name << ": the tool reported success\n" << r.boxOut;
    EXPECT_EQ(r.cli, 1) << name << "\n" << r.cliErr;
    EXPECT_EQ(r.cliLast.rfind("dsmcc ", 0), 0u) << name << ": " << r.cliLast;
  }
  EXPECT_GE(complete, 97);
}

// The real pace of the line: 19200 baud, full windows and a partial one.
TEST_F(DlDownload, PacedAtTheBoxesBaudRate) {
  const TRunResult r =
      Run(Image(DlImageWithModules({9000, 0, 3000})),
          {"--baud", "19200", "--buffer-size", "8192", "--max-block-size", "2048"}, {}, 120000);
  EXPECT_EQ(r.cli, 0) << r.cliErr;
  EXPECT_EQ(r.box, 0) << r.boxOut;
  EXPECT_EQ(Verdict(r.boxOut).rfind("dl box: all 3 modules matched", 0), 0u) << r.boxOut;
}

}  // namespace
