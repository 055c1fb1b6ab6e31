// The remote-desktop helpers that need no outside program: the password rule, the engine's info
// object, the engine candidates and the build guard of the remote-desktop flavour.
#include "src/remote/remote.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/process.h"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using velko_remote::acceptable_password;
using velko_remote::engine_info;
using velko_remote::find_engine;

std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(RemotePassword, NeedsEightCharactersAtMost128BytesAndNoQuotes) {
  struct Case {
    std::string password;
    bool accepted;
    const char* what;
  };
  const std::vector<Case> cases = {
      {repeat("a", 7), false, "7 ASCII letters"},
      {repeat("a", 8), true, "8 ASCII letters"},
      {repeat("\xC3\xA4", 7), false, "7 two-byte letters (14 bytes)"},
      {repeat("\xC3\xA4", 8), true, "8 two-byte letters (16 bytes)"},
      {repeat("a", 128), true, "128 ASCII letters"},
      {repeat("a", 129), false, "129 ASCII letters"},
      {repeat("\xF0\x9F\x94\x91", 32), true, "32 four-byte characters (128 bytes)"},
      {repeat("\xF0\x9F\x94\x91", 40), false, "40 four-byte characters (160 bytes)"},
      {"it's a secret", false, "an apostrophe"},
      {"say \"hello\" now", false, "a double quote"},
      {" spaced out ", true, "blanks count as characters"},
      {"back\\slash-ok", true, "a backslash"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acceptable_password(c.password), c.accepted) << c.what;
  }
}

TEST(RemoteEngineInfo, TakesTheFirstLineThatOpensABrace) {
  struct Case {
    std::string output;
    Json expected;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"starting\nwarming up\n{\"service\":true,\"id\":\"123 456\",\"ver\":\"2\"}",
       {{"installed", true}, {"service", true}, {"id", "123 456"}, {"ver", "2"}},
       "log lines before the object"},
      {"log\r\n   {\"service\":true,\"id\":7}\r\n",
       {{"installed", true}, {"service", true}, {"id", 7}},
       "an indented object on a CRLF line"},
      {"\t{\"service\":true,\"id\":1}",
       {{"installed", true}, {"service", true}, {"id", 1}},
       "indented with a tab"},
      {"no json here\nat all", {{"installed", true}, {"id", nullptr}}, "no object line"},
      {"", {{"installed", true}, {"id", nullptr}}, "no output"},
      {"[1,2]\n\"text\"", {{"installed", true}, {"id", nullptr}}, "JSON that is not an object"},
      {"{broken\n{\"service\":true,\"id\":5}",
       {{"installed", true}, {"id", nullptr}},
       "an invalid first object, then a valid one"},
      {"{\"a\":1} trailing",
       {{"installed", true}, {"id", nullptr}},
       "an object followed by other text"},
      {"{\"service\":\"true\",\"id\":5}",
       {{"installed", true}, {"service", "true"}, {"id", nullptr}},
       "service as the text true"},
      {"{\"service\":1,\"id\":5}",
       {{"installed", true}, {"service", 1}, {"id", nullptr}},
       "service as the number 1"},
      {"{\"service\":false,\"id\":5}",
       {{"installed", true}, {"service", false}, {"id", nullptr}},
       "service false"},
      {"{\"service\":true}",
       {{"installed", true}, {"service", true}},
       "service true without an id adds none"},
      {"{\"installed\":false,\"id\":5}",
       {{"installed", true}, {"id", nullptr}},
       "installed is forced to true"},
      {"{\"installed\":\"no\",\"service\":true,\"id\":5,\"extra\":{\"deep\":[1,null]}}",
       {{"installed", true}, {"service", true}, {"id", 5}, {"extra", {{"deep", {1, nullptr}}}}},
       "other members pass through unchanged"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine_info(c.output), c.expected) << c.what;
  }
}

TEST(RemoteEngineInfo, ReplyKeysAreInAscendingByteOrder) {
  EXPECT_EQ(engine_info("{\"zeta\":1,\"service\":true,\"id\":2,\"Alpha\":0}").dump(),
            R"({"Alpha":0,"id":2,"installed":true,"service":true,"zeta":1})");
}

class EngineCandidates : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "velko-rd-unit-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    m_root = templ;
    for (const char* d : {"first", "second", "third"}) fs::create_directory(m_root / d);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }

  std::string place(const char* dir) const {
    return (m_root / dir / "velkoremotedesktop").string();
  }
  void make_file(const std::string& path) const { std::ofstream(path) << "#!/bin/sh\n"; }
  std::vector<std::string> candidates() const {
    return {place("first"), place("second"), place("third")};
  }

  fs::path m_root;
};

TEST_F(EngineCandidates, NoneExistingMeansNotInstalled) {
  EXPECT_EQ(find_engine(candidates()), std::nullopt);
}

TEST_F(EngineCandidates, OnlyTheSecondExisting) {
  make_file(place("second"));
  EXPECT_EQ(find_engine(candidates()), place("second"));
}

TEST_F(EngineCandidates, EarlierCandidateWins) {
  make_file(place("first"));
  make_file(place("second"));
  EXPECT_EQ(find_engine(candidates()), place("first"));
}

TEST_F(EngineCandidates, DirectoryWithTheEngineNameIsPassedOver) {
  fs::create_directory(place("first"));
  make_file(place("third"));
  EXPECT_EQ(find_engine(candidates()), place("third"));
}

TEST_F(EngineCandidates, SymbolicLinksAreFollowed) {
  make_file((m_root / "real-engine").string());
  fs::create_symlink(m_root / "real-engine", place("first"));
  EXPECT_EQ(find_engine(candidates()), place("first")) << "a link to a file counts";

  fs::remove(place("first"));
  fs::create_symlink(m_root / "missing", place("first"));
  fs::create_symlink(m_root / "third", place("second"));
  make_file(place("third"));
  EXPECT_EQ(find_engine(candidates()), place("third"))
      << "a dangling link and a link to a directory are passed over";
}

TEST_F(EngineCandidates, ExecutePermissionIsNotChecked) {
  make_file(place("first"));
  fs::permissions(place("first"), fs::perms::owner_read);
  EXPECT_EQ(find_engine(candidates()), place("first"));
}

TEST(RemoteEngineLocations, BesideTheExecutableThenTheTwoSystemPlaces) {
  auto exe = proc::self_exe();
  ASSERT_TRUE(exe.ok());
  std::string beside = (fs::path(*exe).parent_path() / "engine" / "velkoremotedesktop").string();
  EXPECT_EQ(velko_remote::engine_candidates(),
            (std::vector<std::string>{beside, "/opt/velko-remote-desktop/velkoremotedesktop",
                                      "/usr/bin/velkoremotedesktop"}));
}

TEST(RemoteBuildGuard, RemoteDesktopFlavourPasses) {
  EXPECT_TRUE(velko_remote::remote_desktop_build_guard());
}

}  // namespace
