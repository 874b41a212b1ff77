// The Windows platform files on their own: work directories, file snapshots, port names,
// the termination event.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/file_snapshot.h"
#include "platform/serial_port.h"
#include "platform/terminate_signal.h"
#include "platform/work_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(WorkDirWin32, KeepsItsFilesInsideAndLeavesNothingBehind) {
  std::string path;
  {
    TWorkDir dir;
    ASSERT_TRUE(dir.Create());
    path = dir.Path();
    EXPECT_EQ(fs::path(path.substr(0, path.size() - 1)).filename().string().rfind("brevant-", 0),
              0u);
    ASSERT_TRUE(dir.MakeDir("0"));
    EXPECT_TRUE(dir.MakeDir("0"));  // again: still there
    {
      TWorkFile out = dir.CreateFile("0/3.dat");
      ASSERT_TRUE(out.IsOpen());
      ASSERT_TRUE(out.Write("partition", 9));
    }
    TWorkFile in = dir.OpenFile("0/3.dat");
    ASSERT_TRUE(in.IsOpen());
    char buffer[16] = {};
    EXPECT_EQ(in.Read(buffer, sizeof buffer), 9);
    EXPECT_EQ(std::string(buffer, 9), "partition");
    in.Close();
    // A second file of the same name replaces the first.
    {
      TWorkFile again = dir.CreateFile("0/3.dat");
      ASSERT_TRUE(again.IsOpen());
      ASSERT_TRUE(again.Write("x", 1));
    }
    EXPECT_EQ(fs::file_size(path + "0\\3.dat"), 1u);
    // Names that could reach outside the directory, or into another stream of a file.
    for (const char* name :
         {"../escape", "0/../../escape", "C:\\escape", "0/3.dat:hidden", "", "a/", "0\\3.dat"}) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(dir.CreateFile(name).IsOpen());
      EXPECT_FALSE(dir.OpenFile(name).IsOpen());
    }
    EXPECT_FALSE(fs::exists(fs::path(path).parent_path().parent_path() / "escape"));
    EXPECT_FALSE(dir.OpenFile("missing").IsOpen());
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(WorkDirWin32, TwoSessionsNeverShareADirectory) {
  TWorkDir a;
  TWorkDir b;
  ASSERT_TRUE(a.Create());
  ASSERT_TRUE(b.Create());
  EXPECT_NE(a.Path(), b.Path());
  std::string error;
  TWorkDir nowhere;
  EXPECT_FALSE(nowhere.Create(&error, "Z:\\no\\such\\place"));
  EXPECT_NE(error.find("Z:\\no\\such\\place\\brevant-"), std::string::npos) << error;
}

TEST(FileSnapshotWin32, ReadsAPlainFileAndRefusesTheRest) {
  TWorkDir dir;
  ASSERT_TRUE(dir.Create());
  const std::string file = dir.Path() + "image.dl";
  {
    std::ofstream out(file, std::ios::binary);
    out << std::string(70000, 'a') << "end";
  }
  TFileSnapshot snapshot;
  std::string reason;
  ASSERT_EQ(snapshot.Read(file, 1 << 20, &reason), TFileRefusal::None) << reason;
  ASSERT_EQ(snapshot.Size(), 70003u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(snapshot.Data()) + 70000, 3), "end");
  EXPECT_TRUE(ProbeRegularFile(file, &reason));

  struct {
    std::string path;
    uint64_t limit;
    TFileRefusal refusal;
  } const cases[] = {
      {dir.Path(), 1 << 20, TFileRefusal::NotRegular},
      {dir.Path() + "missing.dl", 1 << 20, TFileRefusal::CannotOpen},
      {file, 100, TFileRefusal::TooLarge},
      {"NUL", 1 << 20, TFileRefusal::NotRegular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    reason.clear();
    EXPECT_EQ(snapshot.Read(c.path, c.limit, &reason), c.refusal);
    EXPECT_EQ(snapshot.Size(), 0u);
    EXPECT_FALSE(reason.empty());
  }
  EXPECT_FALSE(ProbeRegularFile(dir.Path(), &reason));
  EXPECT_EQ(reason, "Is a directory");
}

TEST(SerialPortWin32, PortNamesAndOpenFailures) {
  EXPECT_EQ(DefaultComPortDevice(1), "COM1");
  EXPECT_EQ(DefaultComPortDevice(4), "COM4");
  EXPECT_EQ(ResolvePortName("COM3:"), "COM3");
  EXPECT_EQ(ResolvePortName("COM42"), "COM42");

  TSerialPort port;
  EXPECT_FALSE(port.Open("COM97"));
  EXPECT_EQ(port.LastErrno(), ENOENT) << port.LastError();
  EXPECT_EQ(port.LastError().rfind("COM97: ", 0), 0u) << port.LastError();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.Open("COM7:"));  // only COM1: to COM4: are port names
  EXPECT_EQ(port.LastErrno(), ENODEV);
  char byte;
  EXPECT_EQ(port.Read(&byte, 1, 10), -1);
  EXPECT_FALSE(port.Write("x", 1));
}

TEST(TerminateSignalWin32, AWaitEndsAtOnceWhenRaised) {
  TTerminateSignal signal;
  EXPECT_FALSE(signal.SleepFor(1));
  const auto start = std::chrono::steady_clock::now();
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    signal.Raise();
  });
  EXPECT_TRUE(signal.SleepFor(10000));
  raiser.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(signal.SleepFor(10000));  // stays raised
}

}  // namespace
