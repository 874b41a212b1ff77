// The Windows platform files on their own: work directories, file snapshots, file names
// outside the ANSI code page, port names and the port list, the termination event.
#include <gtest/gtest.h>
#include <windows.h>
// TWorkDir has a CreateFile of its own.
#undef CreateFile

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_names.h"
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
    // Path ends with a separator, so the last character is dropped before taking the directory's
    // own name, which must start with brevant-.
    EXPECT_EQ(fs::path(path.substr(0, path.size() - 1)).filename().string().rfind("brevant-", 0),
              0u);
    ASSERT_TRUE(dir.MakeDir("0"));
    EXPECT_TRUE(dir.MakeDir("0"));  // again: still there
    {
      // Leaving the scope destroys the TWorkFile, closing it before the same name is opened for
      // reading.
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
    // Work names use forward slashes while the path on disk is joined with a backslash; a size of
    // 1 shows the second create cut the nine bytes away.
    EXPECT_EQ(fs::file_size(path + "0\\3.dat"), 1u);
    // Names that could reach outside the directory, or into another stream of a file.
    for (const char* name :
         {"../escape", "0/../../escape", "C:\\escape", "0/3.dat:hidden", "", "a/", "0\\3.dat"}) {
      // Refused in turn: parent steps, a drive-qualified path, a colon naming another stream of a
      // file, an empty name, a trailing slash, and a backslash as separator.
      SCOPED_TRACE(name);
      EXPECT_FALSE(dir.CreateFile(name).IsOpen());
      EXPECT_FALSE(dir.OpenFile(name).IsOpen());
    }
    // Path ends with a separator, so the first parent_path only strips it and the second reaches
    // the folder holding the work directory, where ../escape would land.
    EXPECT_FALSE(fs::exists(fs::path(path).parent_path().parent_path() / "escape"));
    EXPECT_FALSE(dir.OpenFile("missing").IsOpen());
  }
  // Leaving the scope removed the directory with 0 and 0\3.dat inside it.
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
  // The error names the directory that would have been made, parent plus the brevant- prefix.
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
  // The marker at offset 70000 shows the snapshot holds the file's end, not only its first block.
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
    // Each refusal empties a snapshot that held 70003 bytes; NUL, the null device, counts as not
    // regular, and a limit of 100 is far below the file's size.
    EXPECT_EQ(snapshot.Size(), 0u);
    EXPECT_FALSE(reason.empty());
  }
  EXPECT_FALSE(ProbeRegularFile(dir.Path(), &reason));
  EXPECT_EQ(reason, "Is a directory");
}

// Polish, French, Greek and Chinese letters: the first and the last two lie outside the
// ANSI code page 1252 the tests run under, so an ...A call could not even name them.
constexpr char kUnicodeDirs[] = "Łukasz/Télé/Εικόνα 映像";
// The same folders with backslashes, as wide characters, to check the disk through the W calls
// apart from the code under test.
constexpr wchar_t kUnicodeDirsWide[] = L"Łukasz\\Télé\\Εικόνα 映像";

TEST(UnicodeNamesWin32, ImagesAndWorkDirectoriesUnderAnyName) {
  TWorkDir base;
  ASSERT_TRUE(base.Create());
  std::string dir = base.Path();
  // Parents are made first, one level per call.
  for (const std::string& part :
       {std::string("Łukasz"), std::string("Łukasz/Télé"), std::string(kUnicodeDirs)})
    ASSERT_TRUE(base.MakeDir(part)) << part;
  // The folders carry the names themselves, not their bytes read in a code page.
  const std::wstring wideBase = PathFromName(base.Path()).native();
  const std::wstring wideDir = wideBase + kUnicodeDirsWide;
  // No entry of that name gives INVALID_FILE_ATTRIBUTES; the directory bit then tells a folder
  // from a file.
  const DWORD attributes = GetFileAttributesW(wideDir.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

  const std::string image = base.Path() + "Łukasz\\Télé\\Εικόνα 映像\\εικόνα.dl";
  {
    // Given a filesystem::path, the stream opens the file by its wide name, so the bytes land
    // inside the Unicode folder.
    std::ofstream out(PathFromName(image), std::ios::binary);
    out << "image bytes";
  }
  ASSERT_TRUE(fs::exists(wideDir + L"\\εικόνα.dl"));
  std::string reason;
  EXPECT_TRUE(ProbeRegularFile(image, &reason)) << reason;
  TFileSnapshot snapshot;
  ASSERT_EQ(snapshot.Read(image, 1 << 20, &reason), TFileRefusal::None) << reason;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(snapshot.Data()), snapshot.Size()),
            "image bytes");
  // 11 is the length of "image bytes"; NameFromPath must turn PathFromName's result back into the
  // same UTF-8 name.
  EXPECT_EQ(fs::file_size(PathFromName(image)), 11u);
  EXPECT_EQ(NameFromPath(PathFromName(image)), image);
  // A name that is not there is told as such, in the system's words, with the name intact.
  EXPECT_EQ(snapshot.Read(image + "x", 1 << 20, &reason), TFileRefusal::CannotOpen);
  EXPECT_FALSE(reason.empty());

  // A session's work directory under such a folder (a user's temporary folder under
  // C:\Users\Łukasz): its files go in, come out, and go away with it.
  std::string workPath;
  {
    TWorkDir work;
    std::string error;
    ASSERT_TRUE(work.Create(&error, base.Path() + "Łukasz\\Télé")) << error;
    workPath = work.Path();
    ASSERT_TRUE(work.MakeDir("0"));
    {
      TWorkFile out = work.CreateFile("0/1.dat");
      ASSERT_TRUE(out.IsOpen());
      ASSERT_TRUE(out.Write("data", 4));
    }
    TWorkFile in = work.OpenFile("0/1.dat");
    ASSERT_TRUE(in.IsOpen());
    char buffer[8] = {};
    EXPECT_EQ(in.Read(buffer, sizeof buffer), 4);
  }
  // The work directory's name begins with the parent given, a backslash and brevant-.
  EXPECT_EQ(workPath.rfind(base.Path() + "Łukasz\\Télé\\brevant-", 0), 0u) << workPath;
  EXPECT_FALSE(fs::exists(PathFromName(workPath)));
  // The base goes with everything under it, whatever its names.
  base.Remove();
  EXPECT_FALSE(fs::exists(wideBase));
}

TEST(UnicodeNamesWin32, LetterCaseAsWindowsComparesNames) {
  struct {
    const char* a;
    const char* b;
    bool same;
  } const cases[] = {
      {"C:\\Images\\BOX.DL", "c:\\images\\box.dl", true},
      {"C:\\ŁUKASZ\\TÉLÉ.DL", "c:\\łukasz\\télé.dl", true},
      {"C:\\ΕΙΚΟΝΑ.bin", "C:\\εικονα.bin", true},
      {"C:\\Télé.dl", "C:\\Tele.dl", false},
      {"C:\\a.dl", "C:\\a.dl ", false},
  };
  // Upper and lower case of Latin, Polish and Greek letters match, but an accented letter against
  // its plain one does not, nor does a trailing space.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(SameNameIgnoringCase(c.a, c.b), c.same);
  }
}

TEST(SerialPortWin32, PortNamesAndOpenFailures) {
  // DefaultComPortDevice(n) is COMn; ResolvePortName drops a trailing colon and passes higher
  // numbers through unchanged.
  EXPECT_EQ(DefaultComPortDevice(1), "COM1");
  EXPECT_EQ(DefaultComPortDevice(4), "COM4");
  EXPECT_EQ(ResolvePortName("COM3:"), "COM3");
  EXPECT_EQ(ResolvePortName("COM42"), "COM42");

  TSerialPort port;
  // COM97 is taken to be absent on the test machine: ENOENT, with a message starting with the name
  // and "not present (".
  EXPECT_FALSE(port.Open("COM97"));
  EXPECT_EQ(port.LastErrno(), ENOENT) << port.LastError();
  EXPECT_EQ(port.LastError().rfind("COM97: not present (", 0), 0u) << port.LastError();
  EXPECT_FALSE(DeviceNodeExists("COM97"));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.Open("COM7:"));  // only COM1: to COM4: are port names
  EXPECT_EQ(port.LastErrno(), ENODEV);
  char byte;
  // A port that never opened fails a read with -1 and refuses a write.
  EXPECT_EQ(port.Read(&byte, 1, 10), -1);
  EXPECT_FALSE(port.Write("x", 1));
}

// The system's serial device map and its device tree, as drivers fill them, for one test:
// what was there before comes back afterwards.
class SerialDeviceMap : public ::testing::Test {
 protected:
  // Both keys lie under HKEY_LOCAL_MACHINE: the map pairs device names with COM names, and the
  // tree holds device instances.
  static constexpr wchar_t kMap[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
  static constexpr wchar_t kTree[] = L"SYSTEM\\CurrentControlSet\\Enum";

  // The values already in the map are saved and then deleted, so the list under test holds only
  // what the test adds.
  void SetUp() override {
    // The map lives only while the system runs, as a volatile key.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMap, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &m_Map, nullptr),
              ERROR_SUCCESS);
    wchar_t name[256];
    wchar_t data[256];
    // Enumeration stops at the first result other than success; size is in bytes, so halving it
    // counts wide characters, the terminator included when the data holds one.
    for (DWORD i = 0;; ++i) {
      DWORD nameLength = 256, size = sizeof data, type = 0;
      if (RegEnumValueW(m_Map, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data),
                        &size) != ERROR_SUCCESS)
        break;
      m_Saved.push_back({std::wstring(name, nameLength), std::wstring(data, size / 2)});
    }
    // Deleting only after enumeration keeps the value indexes steady while they are walked.
    for (const auto& saved : m_Saved) RegDeleteValueW(m_Map, saved.first.c_str());
  }
  // Reverses SetUp: the test's values go, the saved ones return as REG_SZ, and each device subtree
  // the test made is deleted whole.
  void TearDown() override {
    for (const std::wstring& name : m_Added) RegDeleteValueW(m_Map, name.c_str());
    for (const auto& saved : m_Saved)
      RegSetValueExW(m_Map, saved.first.c_str(), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(saved.second.c_str()),
                     static_cast<DWORD>(saved.second.size() * 2));
    RegCloseKey(m_Map);
    for (const std::wstring& key : m_Devices) RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  }

  void AddPort(const std::wstring& device, const std::wstring& port, DWORD type = REG_SZ) {
    // The byte size counts the terminating null: "COM12" is (5 + 1) * 2 = 12 bytes.
    RegSetValueExW(m_Map, device.c_str(), 0, type, reinterpret_cast<const BYTE*>(port.c_str()),
                   static_cast<DWORD>((port.size() + 1) * 2));
    // Recorded whatever its type, so TearDown removes the REG_BINARY entry too.
    m_Added.push_back(device);
  }
  // The name stays in m_Added; deleting it again in TearDown finds nothing to delete.
  void RemovePort(const std::wstring& device) { RegDeleteValueW(m_Map, device.c_str()); }

  // A device of the tree under Enum\<bus>\<id>\0000 that drives `port`.
  void AddDevice(const std::wstring& bus, const std::wstring& id, const std::wstring& port,
                 const std::wstring& friendlyName) {
    // Bus ACPI and id PNP0501 give Enum\ACPI\PNP0501\0000.
    const std::wstring instance = std::wstring(kTree) + L"\\" + bus + L"\\" + id + L"\\0000";
    HKEY key;
    // RegCreateKeyExW creates the missing keys on the way, so the instance key exists for the open
    // below.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (instance + L"\\Device Parameters").c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                   static_cast<DWORD>((port.size() + 1) * 2));
    RegCloseKey(key);
    if (!friendlyName.empty()) {
      ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, instance.c_str(), 0, KEY_ALL_ACCESS, &key),
                ERROR_SUCCESS);
      RegSetValueExW(key, L"FriendlyName", 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(friendlyName.c_str()),
                     static_cast<DWORD>((friendlyName.size() + 1) * 2));
      RegCloseKey(key);
    }
    // One level above the instance, so TearDown deletes the id key with all it holds; the bus key
    // stays.
    m_Devices.push_back(std::wstring(kTree) + L"\\" + bus + L"\\" + id);
  }

  HKEY m_Map = nullptr;
  // Name and data of each value found at SetUp, put back at TearDown.
  std::vector<std::pair<std::wstring, std::wstring>> m_Saved;
  std::vector<std::wstring> m_Added;
  std::vector<std::wstring> m_Devices;
};

TEST_F(SerialDeviceMap, ListsThePortsPresentWithTheDriversNames) {
  AddPort(L"\\Device\\Serial0", L"COM1");
  AddPort(L"\\Device\\Serial1", L"COM2");
  AddPort(L"\\Device\\VCP0", L"COM12");
  AddPort(L"\\Device\\ProlificSerial0", L"COM7");
  AddPort(L"\\Device\\Broken", L"COM3", REG_BINARY);  // not a port name
  AddDevice(L"ACPI", L"PNP0501", L"COM1", L"Communications Port (COM1)");
  AddDevice(L"FTDIBUS", L"VID_0403+PID_6001+BRVTEST1A", L"COM12", L"USB Serial Port (COM12)");
  AddDevice(L"USB", L"VID_067B&PID_2303", L"COM7",
            L"Prolific USB-to-Serial Comm Port (COM7) – Łódź");

  // Adapters first: COM7 and COM12 are flagged as USB and come before the built-in COM1 and COM2;
  // the REG_BINARY entry is left out, a port with no device entry has an empty name, and non-ASCII
  // letters in a name come back as UTF-8.
  struct {
    const char* path;
    bool usb;
    const char* name;
  } const expected[] = {
      {"COM7", true, "Prolific USB-to-Serial Comm Port (COM7) – Łódź"},
      {"COM12", true, "USB Serial Port (COM12)"},
      {"COM1", false, "Communications Port (COM1)"},
      {"COM2", false, ""},
  };
  const std::vector<TSerialDevice> devices = ListSerialDevices();
  ASSERT_EQ(devices.size(), std::size(expected));
  for (std::size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(devices[i].path);
    EXPECT_EQ(devices[i].path, expected[i].path);
    EXPECT_EQ(devices[i].node, expected[i].path);
    EXPECT_EQ(devices[i].usbAdapter, expected[i].usb);
    EXPECT_EQ(devices[i].name, expected[i].name);
    EXPECT_EQ(devices[i].problem, "");
  }

  // The adapter on COM12 pulled: its port leaves the list at the next look.
  RemovePort(L"\\Device\\VCP0");
  // Removing the map entry alone drops COM12 though its device entry remains; the rest keep their
  // order and names.
  const std::vector<TSerialDevice> after = ListSerialDevices();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].path, "COM7");
  EXPECT_EQ(after[1].path, "COM1");
  EXPECT_EQ(after[1].name, "Communications Port (COM1)");
}

TEST_F(SerialDeviceMap, NoPortsListedIsAnEmptyList) {
  // SetUp emptied the map, so nothing is listed even on a machine with real ports.
  EXPECT_TRUE(ListSerialDevices().empty());
}

TEST(TerminateSignalWin32, AWaitEndsAtOnceWhenRaised) {
  TTerminateSignal signal;
  // Not raised yet, so a 1 ms sleep runs out and returns false.
  EXPECT_FALSE(signal.SleepFor(1));
  const auto start = std::chrono::steady_clock::now();
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    signal.Raise();
  });
  // Returns true once raised, long before the 10000 ms; the 5-second bound leaves room for a slow
  // machine.
  EXPECT_TRUE(signal.SleepFor(10000));
  raiser.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(signal.SleepFor(10000));  // stays raised
}

}  // namespace
