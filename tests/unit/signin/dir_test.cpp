// Where the sign-in directory is, and how the signed-out marker is read.
#include "shared-signin/src/dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace signin {
namespace {

namespace fs = std::filesystem;

// Sets the variables signin_dir reads and puts the old values back afterwards.
class SigninDirEnv : public ::testing::Test {
 protected:
  static constexpr const char* NAMES[] = {"VELKO_SIGNIN_DIR", "XDG_RUNTIME_DIR", "TMPDIR", "HOME"};

  void SetUp() override {
    for (const char* name : NAMES) {
      const char* v = getenv(name);
      m_saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  static void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(SigninDirEnv, NameIsTheHashOfHome) {
  set("XDG_RUNTIME_DIR", "/run/user/1000");
  set("HOME", "/home/alice");
  EXPECT_EQ(signin_dir(), fs::path("/run/user/1000/velko-signin-13a54afa"));
  set("HOME", "/root");
  EXPECT_EQ(signin_dir(), fs::path("/run/user/1000/velko-signin-d5b83f0a"));
  unsetenv("HOME");
  EXPECT_EQ(signin_dir(), fs::path("/run/user/1000/velko-signin-84222325"));
  // HOME counts only as valid UTF-8.
  set("HOME", "/home/\xFF");
  EXPECT_EQ(signin_dir(), fs::path("/run/user/1000/velko-signin-84222325"));
  set("HOME", "");
  EXPECT_EQ(signin_dir(), fs::path("/run/user/1000/velko-signin-84222325"));
}

TEST_F(SigninDirEnv, BaseFallsBackFromRuntimeDirToTmpdirToTmp) {
  set("HOME", "/home/alice");
  set("XDG_RUNTIME_DIR", "");
  EXPECT_EQ(signin_dir(), fs::path("/tmp/velko-signin-13a54afa"));
  set("TMPDIR", "/var/tmp/\xFF");  // taken as raw bytes
  EXPECT_EQ(signin_dir(), fs::path("/var/tmp/\xFF/velko-signin-13a54afa"));
  // An empty TMPDIR counts as unset rather than naming the current directory.
  set("TMPDIR", "");
  EXPECT_EQ(signin_dir(), fs::path("/tmp/velko-signin-13a54afa"));
  set("XDG_RUNTIME_DIR", "/run/user/7");
  EXPECT_EQ(signin_dir(), fs::path("/run/user/7/velko-signin-13a54afa"));
}

TEST_F(SigninDirEnv, SigninDirVariableIsUsedUnchangedUnlessEmpty) {
  set("HOME", "/root");
  set("XDG_RUNTIME_DIR", "/run/user/0");
  set("VELKO_SIGNIN_DIR", "");
  EXPECT_EQ(signin_dir(), fs::path("/run/user/0/velko-signin-d5b83f0a"));
  set("VELKO_SIGNIN_DIR", "/some/dir");
  EXPECT_EQ(signin_dir(), fs::path("/some/dir"));
  set("VELKO_SIGNIN_DIR", "relative/\xFE/");
  EXPECT_EQ(signin_dir().native(), "relative/\xFE/");
}

TEST(SignedOutMarker, ParsesTrimmedSigned64BitDecimalsAndReadsEverythingElseAsZero) {
  struct Case {
    std::string text;
    std::int64_t value;
  };
  const Case cases[] = {
      {" 1700000000000\n", 1700000000000},
      {"+5", 5},
      {"-42", -42},
      {"0", 0},
      {"\xC2\xA0 17\xE2\x80\x83\r\n", 17},  // Unicode white space is trimmed
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"99999999999999999999", 0},
      {"-", 0},
      {"+", 0},
      {"abc", 0},
      {"", 0},
      {"12 34", 0},
      {"0x10", 0},
      {"1e3", 0},
      {"+-1", 0},
      {"\xD9\xA1\xD9\xA2", 0},  // digits of another script
  };
  for (const auto& c : cases) EXPECT_EQ(parse_signed_out_at(c.text), c.value) << c.text;
}

TEST(SignedOutMarker, ReadsTheFileInTheDirectory) {
  fs::path dir = fs::temp_directory_path() / ("signin-marker-" + std::to_string(getpid()));
  fs::create_directories(dir);
  EXPECT_EQ(read_signed_out_at(dir), 0) << "missing file";
  { std::ofstream(dir / "signed-out-at") << " 1700000000000\n"; }
  EXPECT_EQ(read_signed_out_at(dir), 1700000000000);
  {
    std::ofstream(dir / "signed-out-at", std::ios::binary) << "\xFF"
                                                           << "12";
  }
  EXPECT_EQ(read_signed_out_at(dir), 0) << "not UTF-8";
  fs::remove(dir / "signed-out-at");
  fs::create_directory(dir / "signed-out-at");
  EXPECT_EQ(read_signed_out_at(dir), 0) << "a directory in its place";
  fs::remove_all(dir);
}

TEST(SignedOutMarker, OnlyASmallRegularFileOfItsOwnIsRead) {
  fs::path dir = fs::temp_directory_path() / ("signin-marker-kinds-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path marker = dir / "signed-out-at";
  auto padded = [](std::size_t size) {
    return std::string(size - 2, ' ') + "7\n";  // white space, then the number
  };
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::int64_t value;
  };
  const Case cases[] = {
      {"a pipe (would block an open without O_NONBLOCK)",
       [&] { ASSERT_EQ(mkfifo(marker.c_str(), 0666), 0); }, 0},
      {"a link to a readable file",
       [&] {
         std::ofstream(dir / "elsewhere") << "42\n";
         fs::create_symlink(dir / "elsewhere", marker);
       },
       0},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", marker); }, 0},
      {"exactly the bound", [&] { std::ofstream(marker) << padded(MARKER_MAX_BYTES); }, 7},
      {"one byte over the bound", [&] { std::ofstream(marker) << padded(MARKER_MAX_BYTES + 1); },
       0},
  };
  for (const Case& c : cases) {
    fs::remove(marker);
    c.plant();
    EXPECT_EQ(read_signed_out_at(dir), c.value) << c.what;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace signin
