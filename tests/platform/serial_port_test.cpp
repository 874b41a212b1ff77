#include "platform/serial_port.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/pty_pair.h"
#include "platform/terminate_signal.h"

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// What the far end of the pseudo-terminal has received so far.
std::vector<uint8_t> DrainMaster(int fd, int waitMs = 50) {
  std::vector<uint8_t> out;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, waitMs) > 0) {
    uint8_t buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Create());
    ASSERT_TRUE(port.Open(pty.SlavePath())) << port.LastError();
  }
  TPtyPair pty;
  TSerialPort port;
};

TEST_F(SerialPortTest, SilentLineTimesOutAfterTheGivenTime) {
  uint8_t b;
  const auto t0 = Clock::now();
  EXPECT_EQ(port.Read(&b, 1, 100), 0);
  const long ms = MsSince(t0);
  EXPECT_GE(ms, 95);
  EXPECT_LT(ms, 1000);
}

TEST_F(SerialPortTest, ShortReadReturnsWhatCameBeforeTheSilence) {
  const uint8_t three[] = {1, 2, 3};
  ASSERT_EQ(write(pty.MasterFd(), three, 3), 3);
  uint8_t buf[7] = {};
  EXPECT_EQ(port.Read(buf, 7, 100), 3);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[2], 3);
}

TEST_F(SerialPortTest, ReadReturnsAsSoonAsTheWantedBytesAreIn) {
  const uint8_t seven[] = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(write(pty.MasterFd(), seven, 7), 7);
  uint8_t buf[7] = {};
  const auto t0 = Clock::now();
  EXPECT_EQ(port.Read(buf, 7, 5000), 7);
  EXPECT_LT(MsSince(t0), 1000);
}

TEST_F(SerialPortTest, PurgeDiscardsReceivedBytesButDeliversWrittenOnes) {
  const uint8_t stale[] = {0xAA, 0xBB};
  ASSERT_EQ(write(pty.MasterFd(), stale, 2), 2);
  usleep(20000);
  const uint8_t end = 0x07;
  ASSERT_TRUE(port.Write(&end, 1));
  port.Purge();
  uint8_t b;
  EXPECT_EQ(port.Read(&b, 1, 50), 0) << "a byte received before the purge survived it";
  EXPECT_EQ(DrainMaster(pty.MasterFd()), std::vector<uint8_t>{0x07});
}

TEST_F(SerialPortTest, TerminationEndsAReadWithoutTimeLimit) {
  TTerminateSignal stop;
  port.SetTerminateSignal(&stop);
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.Raise();
  });
  uint8_t b;
  const auto t0 = Clock::now();
  EXPECT_EQ(port.Read(&b, 1, TBytePort::kNoTimeout), 0);
  EXPECT_LT(MsSince(t0), 1000);
  raiser.join();
  // A terminating session performs no more serial I/O.
  EXPECT_FALSE(port.Write(&b, 1));
  EXPECT_TRUE(DrainMaster(pty.MasterFd(), 20).empty());
}

TEST_F(SerialPortTest, ReadReportsAFailureWhenTheFarEndHasGone) {
  pty.Close();  // closes the master and the pair's own slave descriptor
  uint8_t b;
  EXPECT_EQ(port.Read(&b, 1, 1000), -1);
}

TEST_F(SerialPortTest, ASecondOpenerIsRefused) {
  TSerialPort second;
  EXPECT_FALSE(second.Open(pty.SlavePath()));
  EXPECT_NE(second.LastError().find("in use"), std::string::npos) << second.LastError();
}

TEST(SerialPortNames, ComNamesStandForTheirDevices) {
  SetComPortDevice(2, "/dev/ttyUSB7");
  struct {
    const char* name;
    std::string device;
  } cases[] = {
      {"COM1:", "/dev/ttyS0"}, {"COM2:", "/dev/ttyUSB7"},    {"com4:", "/dev/ttyS3"}, {"COM0:", ""},
      {"COM5:", ""},           {"/dev/pts/9", "/dev/pts/9"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolvePortName(c.name), c.device) << c.name;
  SetComPortDevice(2, DefaultComPortDevice(2));
}

TEST(SerialPortOpen, MissingDeviceFailsWithTheSystemsReason) {
  TSerialPort port;
  EXPECT_FALSE(port.Open("/dev/does-not-exist-brevant"));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.LastFailure(), TSerialPort::TOpenFailure::Device);
  EXPECT_NE(port.LastError().find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(port.Open("COM0:"));
}

TEST(SerialPortOpen, LineSettingsTheDeviceCannotTakeAreToldApart) {
  TPtyPair pty;
  ASSERT_TRUE(pty.Create());
  TSerialPort port;
  EXPECT_FALSE(port.Open(pty.SlavePath(), 31250));
  EXPECT_EQ(port.LastFailure(), TSerialPort::TOpenFailure::LineSettings);
  EXPECT_FALSE(port.IsOpen());
  ASSERT_TRUE(port.Open(pty.SlavePath(), 19200));
  EXPECT_EQ(port.LastFailure(), TSerialPort::TOpenFailure::None);
}

TEST(SerialPortOpen, RegularFileIsNotASerialDevice) {
  char path[] = "/tmp/brevant-notatty-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  TSerialPort port;
  EXPECT_FALSE(port.Open(path));
  EXPECT_NE(port.LastError().find("not a serial device"), std::string::npos);
  unlink(path);
}

}  // namespace
