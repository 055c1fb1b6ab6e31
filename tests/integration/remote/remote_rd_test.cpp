// The remote-desktop commands in the remote-desktop flavour, against fake systemctl, pkexec and
// engines that record how they were called.
#include <future>
#include <string>
#include <vector>

#include "platform/base/process.h"
#include "remote_harness.h"
#include "src/remote/commands.h"
#include "src/remote/remote.h"

namespace {

using namespace remote_test;
using Candidates = std::vector<std::string>;

// Each test gets its own engine folders; the candidate lists point into them.
class RemoteCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeWorld::clear_records();
    m_dir = FakeWorld::root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  fs::path engine_at(const char* folder) const { return m_dir / folder / "velkoremotedesktop"; }
  Candidates candidates() const {
    return {engine_at("first").string(), engine_at("second").string()};
  }

  std::string info(const Candidates& c) {
    return task_answer("velko_rd_info", Json::object(),
                       [c](shell::Invoke call) { velko_remote::rd_info(std::move(call), c); });
  }
  std::string new_password(const Candidates& c) {
    return task_answer("velko_rd_new_password", Json::object(), [c](shell::Invoke call) {
      velko_remote::rd_new_password(std::move(call), c);
    });
  }
  std::string set_password(const Candidates& c, Json payload) {
    return task_answer("velko_rd_set_password", std::move(payload), [c](shell::Invoke call) {
      velko_remote::rd_set_password(std::move(call), c);
    });
  }

  fs::path m_dir;
};

TEST_F(RemoteCommands, StartRunsTheUserServiceStart) {
  EXPECT_EQ(task_answer("velko_rd_start", Json::object(), velko_remote::velko_rd_start), "null");
  EXPECT_EQ(
      FakeWorld::records(),
      (std::vector<Record>{{"systemctl", "--user", "start", "velko-remote-desktop.service"}}));
}

TEST_F(RemoteCommands, SetPasswordRunsTheEngineThroughPkexecWithThePasswordUntouched) {
  write_engine(engine_at("second"), "");
  const std::string password = "  p\xC3\xA4ss w\xC3\xB6rd -x ";
  EXPECT_EQ(set_password(candidates(), {{"password", password}}), "null");
  EXPECT_EQ(
      FakeWorld::records(),
      (std::vector<Record>{{"pkexec", engine_at("second").string(), "--password", password}}));
}

TEST_F(RemoteCommands, SetPasswordChecksTheArgumentThenThePasswordThenTheEngine) {
  // Without any engine installed, to show that the password is judged first.
  struct Case {
    Json payload;
    std::string expected;
  };
  auto probe = [](Json payload) {
    shell::Invoke call{"velko_rd_set_password",
                       shell::Payload{std::move(payload)},
                       std::nullopt,
                       shell::App::headless(shell::Manifest{}, nullptr),
                       shell::Reply(),
                       ""};
    return "error: " + shell::required_string(call, "password").error();
  };
  const std::vector<Case> cases = {
      {Json::object(), probe(Json::object())},
      {{{"password", 12345678}}, probe({{"password", 12345678}})},
      {{{"password", "short"}}, "error: bad password"},
      {{{"password", "it's long enough"}}, "error: bad password"},
      {{{"password", std::string(129, 'a')}}, "error: bad password"},
      {{{"password", "long enough"}}, "error: engine not installed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set_password(candidates(), c.payload), c.expected) << c.payload.dump();
  }
  EXPECT_TRUE(FakeWorld::records().empty()) << "nothing may be started";
}

TEST_F(RemoteCommands, NewPasswordIgnoresOutputAndExitStatus) {
  write_engine(engine_at("first"), "", 3);
  EXPECT_EQ(new_password(candidates()), "null");
  EXPECT_EQ(FakeWorld::records(),
            (std::vector<Record>{
                {"engine", "APPDIR=" + (m_dir / "first").string(), "--velko-new-password"}}));
}

TEST_F(RemoteCommands, NewPasswordWithoutEngine) {
  EXPECT_EQ(new_password(candidates()), "error: engine not installed");
}

TEST_F(RemoteCommands, InfoRunsTheEngineWithItsFolderAsAppdir) {
  write_engine(engine_at("second"),
               "engine 2.1 starting\r\nconfig loaded\r\n  {\"service\":true,\"id\":\"42\"}\r\n"
               "{\"later\":true}\r\n",
               1);
  EXPECT_EQ(info(candidates()), R"({"id":"42","installed":true,"service":true})");
  EXPECT_EQ(
      FakeWorld::records(),
      (std::vector<Record>{{"engine", "APPDIR=" + (m_dir / "second").string(), "--velko-info"}}));
}

TEST_F(RemoteCommands, InfoDecodesEngineOutputWithReplacementCharacters) {
  write_engine(engine_at("first"),
               "{\"name\":\"a\xFF"
               "b\",\"service\":false,\"id\":9}\n");
  EXPECT_EQ(Json::parse(info(candidates())), (Json{{"name",
                                                    "a\xEF\xBF\xBD"
                                                    "b"},
                                                   {"service", false},
                                                   {"id", nullptr},
                                                   {"installed", true}}));
}

TEST_F(RemoteCommands, InfoWithoutUsableObjectStillReportsInstalled) {
  write_engine(engine_at("first"), "usage: velkoremotedesktop [options]\n", 2);
  EXPECT_EQ(info(candidates()), R"({"id":null,"installed":true})");
}

TEST_F(RemoteCommands, InfoWithoutEngineIsNotInstalled) {
  fs::create_directories(engine_at("first"));  // a folder by the engine's name does not count
  EXPECT_EQ(info(candidates()), R"({"installed":false})");
  EXPECT_TRUE(FakeWorld::records().empty());
}

TEST_F(RemoteCommands, EngineThatCannotStartGivesTheStartError) {
  // Found (a regular file) but without execute permission.
  write_engine(engine_at("first"), "{}");
  fs::permissions(engine_at("first"), fs::perms::owner_read | fs::perms::owner_write);
  for (const std::string& answer : {info(candidates()), new_password(candidates())}) {
    EXPECT_TRUE(answer.starts_with("error: ")) << answer;
    EXPECT_NE(answer, "error: engine not installed");
    EXPECT_GT(answer.size(), std::string("error: ").size());
  }
  EXPECT_TRUE(FakeWorld::records().empty());
}

TEST_F(RemoteCommands, CallsRunSideBySide) {
  write_engine(engine_at("first"), "{\"service\":true,\"id\":1}");
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 8; ++i) {
    answers.push_back(std::async(std::launch::async, [this] { return info(candidates()); }));
  }
  for (auto& a : answers) EXPECT_EQ(a.get(), R"({"id":1,"installed":true,"service":true})");
  EXPECT_EQ(FakeWorld::records().size(), 8u);
}

// The public commands look among the real candidates; the first is the "engine" folder beside
// the running executable, which this test fills and clears.
TEST_F(RemoteCommands, PublicCommandsUseTheEngineBesideTheExecutable) {
  auto exe = proc::self_exe();
  ASSERT_TRUE(exe.ok()) << exe.error();
  EngineBesideExecutable beside(fs::path(*exe).parent_path());
  write_engine(beside.path(), "{\"service\":true,\"id\":\"beside\"}");
  const std::string engine = beside.path().string();

  EXPECT_EQ(task_answer("velko_rd_info", Json::object(), velko_remote::velko_rd_info),
            R"({"id":"beside","installed":true,"service":true})");
  EXPECT_EQ(
      task_answer("velko_rd_new_password", Json::object(), velko_remote::velko_rd_new_password),
      "null");
  EXPECT_EQ(task_answer("velko_rd_set_password", {{"password", "correct horse"}},
                        velko_remote::velko_rd_set_password),
            "null");
  const std::string appdir = "APPDIR=" + beside.dir().string();
  EXPECT_EQ(FakeWorld::records(),
            (std::vector<Record>{{"engine", appdir, "--velko-info"},
                                 {"engine", appdir, "--velko-new-password"},
                                 {"pkexec", engine, "--password", "correct horse"}}));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new remote_test::FakeWorld);
  return RUN_ALL_TESTS();
}
