/*
 * Drives TSerialPort against the slave end of a pseudo-terminal pair, with the test reading and
 * writing the master end as the far device. The fixture makes a fresh pair and opens the port
 * before each of its tests, which cover read timeouts, short and early reads, purge, termination,
 * a vanished far end, a second opener and the byte counters. The free functions are checked on
 * their own: COM name mapping, the access advice text, the device listing over a /dev and /sys
 * built in a temporary directory, and open failures told apart by cause.
 */
#include "platform/serial_port.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/posix/pty_pair.h"
#include "platform/terminate_signal.h"
#include "tests/support/subprocess.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed milliseconds on the steady clock, which changes to the wall clock cannot move.
long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// What the far end of the pseudo-terminal has received so far.
std::vector<uint8_t> DrainMaster(int fd, int waitMs = 50) {
  std::vector<uint8_t> out;
  pollfd p{fd, POLLIN, 0};
  // Keeps reading while data comes within waitMs of the last chunk; the first quiet interval ends
  // the drain, and a read of zero or less also stops it with what was gathered.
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
  // An ASSERT failing in SetUp skips the test body, so each TEST_F body starts with an open port
  // on a live pair.
  void SetUp() override {
    ASSERT_TRUE(pty.Create());
    ASSERT_TRUE(port.Open(pty.SlavePath())) << port.LastError();
  }
  // Declared before port, so port is destroyed first and lets go of the slave before the pair
  // goes.
  TPtyPair pty;
  TSerialPort port;
};

TEST_F(SerialPortTest, SilentLineTimesOutAfterTheGivenTime) {
  uint8_t b;
  const auto t0 = Clock::now();
  // Nothing was written to the master, so the read waits out its 100 ms and returns 0; 95 leaves
  // slack for timer rounding, and the upper bound catches a read that ignores its timeout.
  EXPECT_EQ(port.Read(&b, 1, 100), 0);
  const long ms = MsSince(t0);
  EXPECT_GE(ms, 95);
  EXPECT_LT(ms, 1000);
}

TEST_F(SerialPortTest, ShortReadReturnsWhatCameBeforeTheSilence) {
  const uint8_t three[] = {1, 2, 3};
  ASSERT_EQ(write(pty.MasterFd(), three, 3), 3);
  uint8_t buf[7] = {};
  // Seven asked for, three arrive: the read returns the 3 it got once 100 ms pass in silence.
  EXPECT_EQ(port.Read(buf, 7, 100), 3);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[2], 3);
}

TEST_F(SerialPortTest, ReadReturnsAsSoonAsTheWantedBytesAreIn) {
  const uint8_t seven[] = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(write(pty.MasterFd(), seven, 7), 7);
  uint8_t buf[7] = {};
  const auto t0 = Clock::now();
  // All 7 bytes already wait, so finishing well inside the 5000 ms shows the read stops once its
  // count is met.
  EXPECT_EQ(port.Read(buf, 7, 5000), 7);
  EXPECT_LT(MsSince(t0), 1000);
}

TEST_F(SerialPortTest, PurgeDiscardsReceivedBytesButDeliversWrittenOnes) {
  const uint8_t stale[] = {0xAA, 0xBB};
  ASSERT_EQ(write(pty.MasterFd(), stale, 2), 2);
  // 20 ms lets the two stale bytes reach the slave's input queue before the purge, so there is
  // something to discard.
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
  // kNoTimeout would wait for ever on a silent line; raising the signal from the other thread
  // after 50 ms must end the read with 0.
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
  // A far end that has gone is told apart from silence: -1, not 0.
  EXPECT_EQ(port.Read(&b, 1, 1000), -1);
}

TEST_F(SerialPortTest, ASecondOpenerIsRefused) {
  TSerialPort second;
  // The fixture's port still holds the slave, so this open is refused with EBUSY and a message
  // saying the device is in use.
  EXPECT_FALSE(second.Open(pty.SlavePath()));
  EXPECT_NE(second.LastError().find("in use"), std::string::npos) << second.LastError();
  EXPECT_EQ(second.LastErrno(), EBUSY);
}

TEST_F(SerialPortTest, CountsTheBytesEachWay) {
  const uint8_t three[] = {1, 2, 3};
  ASSERT_EQ(write(pty.MasterFd(), three, 3), 3);
  uint8_t buf[8];
  ASSERT_EQ(port.Read(buf, 8, 100), 3);
  const uint8_t five[] = {9, 8, 7, 6, 5};
  ASSERT_TRUE(port.Write(five, 5));
  // Only the first two of the five bytes go out here, so 5 + 2 = 7 are counted as sent.
  ASSERT_TRUE(port.Write(five, 2));
  EXPECT_EQ(port.BytesReceived(), 3u);
  EXPECT_EQ(port.BytesSent(), 7u);
  // A silent read adds nothing.
  EXPECT_EQ(port.Read(buf, 1, 20), 0);
  EXPECT_EQ(port.BytesReceived(), 3u);
}

TEST(SerialPortNames, ComNamesStandForTheirDevices) {
  // COM2: is remapped for this test and restored at its end, so later tests see the default
  // mapping.
  SetComPortDevice(2, "/dev/ttyUSB7");
  struct {
    const char* name;
    std::string device;
  } cases[] = {
      {"COM1:", "/dev/ttyS0"}, {"COM2:", "/dev/ttyUSB7"},    {"com4:", "/dev/ttyS3"}, {"COM0:", ""},
      {"COM5:", ""},           {"/dev/pts/9", "/dev/pts/9"},
  };
  // COM1: and com4: give ttyS0 and ttyS3, so COMn: maps to ttyS(n-1) and lower case is accepted;
  // COM0: and COM5: give an empty name; a device path passes through as given.
  for (const auto& c : cases) EXPECT_EQ(ResolvePortName(c.name), c.device) << c.name;
  SetComPortDevice(2, DefaultComPortDevice(2));
}

TEST(SerialPortOpen, MissingDeviceFailsWithTheSystemsReason) {
  TSerialPort port;
  EXPECT_FALSE(port.Open("/dev/does-not-exist-brevant"));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.LastFailure(), TSerialPort::TOpenFailure::Device);
  EXPECT_EQ(port.LastErrno(), ENOENT);
  EXPECT_EQ(port.LastReason(), "/dev/does-not-exist-brevant: No such file or directory");
  EXPECT_EQ(port.LastError(), port.LastReason());
  // COM0: maps to no device (see the name test), which is reported as ENODEV rather than ENOENT.
  EXPECT_FALSE(port.Open("COM0:"));
  EXPECT_EQ(port.LastErrno(), ENODEV);
  // A later success leaves no stale reason behind.
  TPtyPair pty;
  ASSERT_TRUE(pty.Create());
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  EXPECT_EQ(port.LastErrno(), 0);
  EXPECT_EQ(port.LastReason(), "");
}

// The advice must name a group that would help: a device whose group may not read and write
// it is not opened by joining that group, nor is one whose owner's bits deny its owner.
TEST(SerialPortOpen, AccessAdviceNamesAGroupOnlyWhenTheGroupHasAccess) {
  TTempDir dir;
  const std::string device = dir.File("ttyUSB0");
  std::ofstream(device).put('x');
  struct {
    mode_t mode;
    const char* contains;
    const char* absent;
  } const cases[] = {
      {0660, "join the group 'root' that owns the device (sudo adduser $USER root)",
       "only its owner"},
      {0600, "only its owner 'root' may open the device (-rw-------)", "join the group"},
      {0640, "(-rw-r-----)", "join the group"},
      // The test owns the file it made: no group helps an owner whose mode denies them.
      {0000, "you own the device, but its mode (----------) denies you: change the mode (chmod "
             "u+rw ",
       "group"},
      {0460, "its mode (-r--rw----) denies you", "join the group"},
  };
  for (const auto& c : cases) {
    // Owner and group stay as created, so only the mode changes from case to case; the advice
    // echoes it in ls form, e.g. 0640 as -rw-r-----.
    ASSERT_EQ(chmod(device.c_str(), c.mode), 0);
    const std::string advice = AccessAdvice(device);
    EXPECT_NE(advice.find(c.contains), std::string::npos) << std::oct << c.mode << ": " << advice;
    EXPECT_EQ(advice.find(c.absent), std::string::npos) << std::oct << c.mode << ": " << advice;
  }
}

// A /dev of our own: two adapters (one named under by-id), a by-id name whose adapter has
// gone, and built-in ports of which the kernel found a UART behind only some.
TEST(SerialDevices, AdaptersFirstWithTheirNamesAndUnusablePortsMarked) {
  namespace fs = std::filesystem;
  TTempDir root;
  const std::string dev = root.File("dev");
  const std::string sys = root.File("sys");
  fs::create_directories(dev + "/serial/by-id");
  // tty0 is made but not expected in the list, and ttyS10 is made before ttyS2 yet expected after
  // it: built-in ports are ordered by number, not by name.
  for (const char* node : {"ttyS0", "ttyS1", "ttyS10", "ttyS2", "ttyUSB0", "ttyACM0", "tty0"}) {
    std::ofstream(dev + "/" + node).put('x');
  }
  fs::create_symlink("../../ttyUSB0",
                     dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  // ttyUSB9 is never made: the link stays in the list as its own node, with the system's reason as
  // its problem.
  fs::create_symlink("../../ttyUSB9",
                     dev + "/serial/by-id/usb-Prolific_USB-Serial_Controller-if00-port0");
  // Only ttyS0 to ttyS2 get a type file; the expected list marks ttyS1, written 0, as having no
  // serial port behind it, while ttyS10, with no entry at all, shows no problem.
  for (const auto& [node, type] : {std::pair{"ttyS0", 4}, {"ttyS1", 0}, {"ttyS2", 4}}) {
    fs::create_directories(sys + "/" + node);
    std::ofstream(sys + "/" + node + "/type") << type << "\n";
  }
  const std::vector<TSerialDevice> devices = ListSerialDevices({dev, sys});

  struct {
    std::string path;
    std::string node;
    bool usb;
    const char* name;
    const char* problem;
  } const expected[] = {
      {dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", dev + "/ttyUSB0", true,
       "FTDI FT232R USB UART A50285BI", ""},
      {dev + "/serial/by-id/usb-Prolific_USB-Serial_Controller-if00-port0",
       dev + "/serial/by-id/usb-Prolific_USB-Serial_Controller-if00-port0", true,
       "Prolific USB-Serial Controller", "No such file or directory"},
      {dev + "/ttyUSB0", dev + "/ttyUSB0", true, "FTDI FT232R USB UART A50285BI", ""},
      {dev + "/ttyACM0", dev + "/ttyACM0", true, "", ""},
      {dev + "/ttyS0", dev + "/ttyS0", false, "", ""},
      {dev + "/ttyS1", dev + "/ttyS1", false, "", "no serial port behind it"},
      {dev + "/ttyS2", dev + "/ttyS2", false, "", ""},
      {dev + "/ttyS10", dev + "/ttyS10", false, "", ""},
  };
  // Order: by-id links, then USB and ACM nodes, then built-in ports. A by-id name lends its
  // readable form to the node it points at: the usb- prefix and -if00-port0 dropped, underscores
  // made spaces.
  ASSERT_EQ(devices.size(), std::size(expected));
  for (std::size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(devices[i].path, expected[i].path);
    EXPECT_EQ(devices[i].node, expected[i].node);
    EXPECT_EQ(devices[i].usbAdapter, expected[i].usb);
    EXPECT_EQ(devices[i].name, expected[i].name);
    EXPECT_EQ(devices[i].problem, expected[i].problem);
  }
  // An adapter plugged in later is there at the next look.
  std::ofstream(dev + "/ttyUSB1").put('x');
  const std::vector<TSerialDevice> again = ListSerialDevices({dev, sys});
  ASSERT_EQ(again.size(), devices.size() + 1);
  // The new adapter lands at index 3, after the two by-id links and ttyUSB0 and before ttyACM0.
  EXPECT_EQ(again[3].path, dev + "/ttyUSB1");
  EXPECT_TRUE(again[3].usbAdapter);
}

TEST(SerialPortOpen, LineSettingsTheDeviceCannotTakeAreToldApart) {
  TPtyPair pty;
  ASSERT_TRUE(pty.Create());
  TSerialPort port;
  // The pseudo-terminal refuses 31250 baud, so the open fails as LineSettings, not Device, and
  // leaves the port closed; 19200 then opens the same path.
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
  // The file exists but is no terminal, and the open must say so.
  EXPECT_FALSE(port.Open(path));
  EXPECT_NE(port.LastError().find("not a serial device"), std::string::npos);
  unlink(path);
}

}  // namespace
