#include "platform/work_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/subprocess.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Sets or clears an environment variable for one scope.
class TEnvOverride {
 public:
  TEnvOverride(const char* name, const char* value) : m_Name(name) {
    if (const char* old = std::getenv(name)) m_Old = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~TEnvOverride() {
    if (m_Old) {
      setenv(m_Name, m_Old->c_str(), 1);
    } else {
      unsetenv(m_Name);
    }
  }

 private:
  const char* m_Name;
  std::optional<std::string> m_Old;
};

TEST(WorkDir, EachOneIsFreshPrivateAndGoesAwayWithEverythingInIt) {
  TTempDir temp;
  TWorkDir a, b;
  ASSERT_TRUE(a.Create(nullptr, temp.Path()));
  ASSERT_TRUE(b.Create(nullptr, temp.Path()));
  EXPECT_NE(a.Path(), b.Path());
  for (const TWorkDir* d : {&a, &b}) {
    struct stat st {};
    ASSERT_EQ(lstat(d->Path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(d->Path().rfind(temp.Path() + "/", 0), 0u) << d->Path();
  }
  const std::string first = a.Path();
  ASSERT_TRUE(a.Create(nullptr, temp.Path()));  // a second call keeps the directory
  EXPECT_EQ(a.Path(), first);

  // Same names in both: neither sees the other's file.
  ASSERT_TRUE(a.MakeDir("0"));
  ASSERT_TRUE(b.MakeDir("0"));
  ASSERT_TRUE(a.CreateFile("0/1.dat").Write("aaa", 3));
  ASSERT_TRUE(b.CreateFile("0/1.dat").Write("b", 1));
  EXPECT_EQ(Slurp(a.Path() + "0/1.dat"), "aaa");
  EXPECT_EQ(Slurp(b.Path() + "0/1.dat"), "b");

  // A new file of an existing name replaces it; reading gives it back.
  ASSERT_TRUE(a.CreateFile("0/1.dat").Write("xy", 2));
  char buf[8] = {};
  EXPECT_EQ(a.OpenFile("0/1.dat").Read(buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf), "xy");
  struct stat st {};
  ASSERT_EQ(stat((a.Path() + "0/1.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);

  // Removal takes whatever is inside, however many files, then the directory.
  for (int i = 0; i < 300; ++i) a.CreateFile("0/" + std::to_string(i) + ".hdr");
  a.CreateFile("0.hdr");
  a.Remove();
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(a.Exists());
  EXPECT_FALSE(a.CreateFile("0.hdr").IsOpen());
  b.Remove();
  std::string scoped;
  {
    TWorkDir c;
    ASSERT_TRUE(c.Create(nullptr, temp.Path()));
    scoped = c.Path();
    ASSERT_TRUE(c.MakeDir("0"));
    ASSERT_TRUE(c.CreateFile("0/0.dat").IsOpen());
  }  // the destructor removes it too
  EXPECT_FALSE(fs::exists(scoped));
  EXPECT_TRUE(fs::is_empty(temp.Path()));
}

TEST(WorkDir, GoesUnderTheUsersRuntimeDirectoryWhenUsable) {
  TTempDir runtime, tmp;
  struct {
    const char* name;
    const char* xdg;
    const char* tmpdir;
    std::string want;
  } cases[] = {
      {"runtime directory", runtime.Path().c_str(), tmp.Path().c_str(), runtime.Path()},
      {"runtime directory missing", "/nonexistent/run", tmp.Path().c_str(), tmp.Path()},
      {"runtime directory relative", "run", tmp.Path().c_str(), tmp.Path()},
      {"neither set", nullptr, nullptr, "/tmp"},
      {"temporary directory missing", nullptr, "/nonexistent/tmp", "/tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TEnvOverride xdg("XDG_RUNTIME_DIR", c.xdg);
    TEnvOverride tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(WorkDirParent(), c.want);
    TWorkDir dir;
    ASSERT_TRUE(dir.Create());
    EXPECT_EQ(dir.Path().rfind(c.want + "/brevant-", 0), 0u) << dir.Path();
  }
}

TEST(WorkDir, NamesPlantedInsideAreNeverFollowed) {
  TTempDir temp;
  const std::string outside = temp.Path() + "/outside";
  ASSERT_TRUE(fs::create_directory(outside));
  const std::string victim = outside + "/victim";
  Put(victim, "keep");

  TWorkDir dir;
  ASSERT_TRUE(dir.Create(nullptr, temp.Path()));
  const std::string root = dir.Path();

  // A link in a file's place: the new file replaces the link, the target stays as it was.
  ASSERT_EQ(symlink(victim.c_str(), (root + "0.hdr").c_str()), 0);
  ASSERT_TRUE(dir.CreateFile("0.hdr").Write("new", 3));
  EXPECT_EQ(Slurp(victim), "keep");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root + "0.hdr")));

  // A link in the image directory's place: no file goes through it.
  ASSERT_EQ(symlink(outside.c_str(), (root + "0").c_str()), 0);
  EXPECT_FALSE(dir.MakeDir("0"));
  EXPECT_FALSE(dir.CreateFile("0/0.dat").IsOpen());
  EXPECT_FALSE(dir.OpenFile("0/victim").IsOpen());
  EXPECT_FALSE(fs::exists(outside + "/0.dat"));

  // A link or a pipe in a work file's place is not read (and the pipe does not block).
  ASSERT_EQ(unlink((root + "0").c_str()), 0);
  ASSERT_TRUE(dir.MakeDir("0"));
  ASSERT_EQ(symlink(victim.c_str(), (root + "0/0.dat").c_str()), 0);
  EXPECT_FALSE(dir.OpenFile("0/0.dat").IsOpen());
  ASSERT_EQ(mkfifo((root + "0/1.dat").c_str(), 0600), 0);
  EXPECT_FALSE(dir.OpenFile("0/1.dat").IsOpen());

  // Names that would leave the directory are refused.
  for (const char* name : {"../outside/victim", "0/../../outside/victim", "", "0/"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(dir.OpenFile(name).IsOpen());
    EXPECT_FALSE(dir.CreateFile(name).IsOpen());
  }

  // Removal deletes the links, not what they point to.
  ASSERT_EQ(symlink(outside.c_str(), (root + "0/linkdir").c_str()), 0);
  dir.Remove();
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(Slurp(victim), "keep");
  EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
