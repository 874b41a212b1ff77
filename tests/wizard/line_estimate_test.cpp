// What the pages that follow a download read of its line, against the box emulator on a
// pseudo-terminal: the device, the bytes each way and the bytes to send that the time left
// is estimated from.

#include <gtest/gtest.h>

#include <random>

#include "session/dispatcher.h"
#include "tests/support/subprocess.h"
#include "tools/box_emulator/dl_image_writer.h"
#include "wizard/wizard.h"

namespace {

TEST(LineEstimate, BytesToSendMatchWhatTheLineCarriesOnACleanRun) {
  TTempDir tmp;
  std::vector<uint8_t> random(8000);
  std::mt19937 bytes(7);
  for (uint8_t& b : random) b = static_cast<uint8_t>(bytes());
  struct {
    std::vector<std::string> box;
    std::string image;
    std::vector<uint8_t> content;
    double tolerance;  // of the bytes sent
  } const cases[] = {
      // The datagram framing is counted exactly, the requests of the box included.
      {{"dl", "--repeat-ms", "200"},
       tmp.File("image.dl"),
       BuildDlImage(DlImageWithModules({80000, 0, 50000, 4000})),
       0.002},
      // Escapes depend on the bytes: counted with the engine's own framing. On a line faster
      // than its 19200 baud the sender asks for every subpacket's acknowledgement, which no
      // real line sees: the line is paced.
      {{"bin", "--baud", "19200"}, tmp.File("image.bin"), random, 0.002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box[0]);
    ASSERT_TRUE(WriteFileBytes(c.image, c.content));
    std::vector<std::string> args = {BuildTool("box-emulator")};
    args.insert(args.end(), c.box.begin(), c.box.end());
    args.push_back(c.image);
    TSubprocess box;
    ASSERT_TRUE(box.Start(args));
    const auto pty = box.WaitForLine("PTY ", 5000);
    ASSERT_TRUE(pty);
    const std::string device = pty->substr(4);

    TQueueDispatcher dispatcher;
    TDownloadStart start = StartDownload(c.image, device, {&dispatcher}, false);
    ASSERT_TRUE(start.session) << start.errorText;
    std::unique_ptr<TBrevant> session = std::move(start.session);
    session->Start();
    TSessionView view;
    for (int i = 0; i < 3000 && !view.final; ++i) {
      dispatcher.RunFor(20);
      view = ReadSession(*session);
    }
    session.reset();
    SetCurrentSession(nullptr);
    ASSERT_EQ(view.state, StateOk) << view.errorText << box.Stderr();
    EXPECT_EQ(box.Wait(10000), 0) << box.Stdout() << box.Stderr();

    EXPECT_EQ(view.line.device, device);
    EXPECT_EQ(view.line.bytesPerSecond, 1920);
    EXPECT_GT(view.line.received, 0u);
    const double sent = static_cast<double>(view.line.sent);
    EXPECT_GT(sent, static_cast<double>(c.content.size()));
    EXPECT_NEAR(static_cast<double>(view.line.toSend), sent, sent * c.tolerance);
    // The box's answers are on the line too, and in the time left.
    const double received = static_cast<double>(view.line.received);
    EXPECT_NEAR(static_cast<double>(view.line.toReceive), received, received * 0.05);
  }
}

}  // namespace
