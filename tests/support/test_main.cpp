// The main of every test program: it runs the tests in an environment of their own, so that
// nothing a test does reaches the settings, the runtime directory or the temporary files of
// whoever runs them, and nothing of theirs reaches a test.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

#ifdef _WIN32

// Windows keeps the settings in the registry of the user running the tests (a private Wine
// prefix in the build), so only the temporary folder needs a place of its own.
class TPrivateEnvironment {
 public:
  TPrivateEnvironment() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return;
    const fs::path root = base / ("brevant-env-" + std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(GetTickCount64()));
    if (!fs::create_directory(root, ec)) return;
    m_Root = root.string();
    SetEnvironmentVariableA("TEMP", m_Root.c_str());
    SetEnvironmentVariableA("TMP", m_Root.c_str());
    _putenv_s("TEMP", m_Root.c_str());
    _putenv_s("TMP", m_Root.c_str());
  }
  ~TPrivateEnvironment() {
    std::error_code ec;
    if (!m_Root.empty()) std::filesystem::remove_all(m_Root, ec);
  }

 private:
  std::string m_Root;
};

#else

// A fresh directory below the caller's temporary directory, with one private directory for
// each place a program looks up in the environment. Removed with everything in it at the end.
class TPrivateEnvironment {
 public:
  TPrivateEnvironment() {
    const char* outer = std::getenv("TMPDIR");
    std::string root =
        std::string(outer != nullptr && *outer != '\0' ? outer : "/tmp") + "/brevant-env-XXXXXX";
    if (mkdtemp(root.data()) == nullptr) {
      root = "/tmp/brevant-env-XXXXXX";
      if (mkdtemp(root.data()) == nullptr) return;
    }
    m_Root = root;
    const struct {
      const char* name;
      const char* dir;
    } places[] = {
        {"HOME", "home"},          {"XDG_CONFIG_HOME", "config"},  {"XDG_CACHE_HOME", "cache"},
        {"XDG_DATA_HOME", "data"}, {"XDG_RUNTIME_DIR", "runtime"}, {"TMPDIR", "tmp"},
    };
    for (const auto& p : places) {
      const std::string path = m_Root + "/" + p.dir;
      mkdir(path.c_str(), 0700);
      setenv(p.name, path.c_str(), 1);
    }
  }
  ~TPrivateEnvironment() {
    std::error_code ec;
    if (!m_Root.empty()) std::filesystem::remove_all(m_Root, ec);
  }

 private:
  std::string m_Root;
};

#endif

}  // namespace

int main(int argc, char** argv) {
  TPrivateEnvironment environment;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
