// In the palvero flavour the remote-desktop commands refuse at once, even with an engine
// installed, and start nothing.
#include <string>
#include <vector>

#include "remote_harness.h"
#include "src/remote/commands.h"
#include "src/remote/remote.h"

namespace {

using namespace remote_test;

class PalveroRemoteCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeWorld::clear_records();
    m_engine = FakeWorld::root() / "engine" / "velkoremotedesktop";
    write_engine(m_engine, "{\"service\":true,\"id\":1}");
  }
  fs::path m_engine;
};

const std::string REFUSED = "error: not the remote-desktop app";

TEST_F(PalveroRemoteCommands, GuardIsClosed) {
  EXPECT_FALSE(velko_remote::remote_desktop_build_guard());
}

TEST_F(PalveroRemoteCommands, EveryCommandRefusesEvenWithAnEngineInstalled) {
  const std::vector<std::string> installed{m_engine.string()};
  const Json password = {{"password", "long enough"}};

  EXPECT_EQ(task_answer("velko_rd_start", Json::object(), velko_remote::velko_rd_start), REFUSED);
  EXPECT_EQ(task_answer("velko_rd_info", Json::object(), velko_remote::velko_rd_info), REFUSED);
  EXPECT_EQ(
      task_answer("velko_rd_new_password", Json::object(), velko_remote::velko_rd_new_password),
      REFUSED);
  EXPECT_EQ(task_answer("velko_rd_set_password", password, velko_remote::velko_rd_set_password),
            REFUSED);

  EXPECT_EQ(task_answer("velko_rd_info", Json::object(),
                        [&](shell::Invoke c) { velko_remote::rd_info(std::move(c), installed); }),
            REFUSED);
  EXPECT_EQ(
      task_answer("velko_rd_new_password", Json::object(),
                  [&](shell::Invoke c) { velko_remote::rd_new_password(std::move(c), installed); }),
      REFUSED);
  EXPECT_EQ(
      task_answer("velko_rd_set_password", password,
                  [&](shell::Invoke c) { velko_remote::rd_set_password(std::move(c), installed); }),
      REFUSED);
  // A bad password is not even looked at.
  EXPECT_EQ(task_answer("velko_rd_set_password", {{"password", "x"}},
                        velko_remote::velko_rd_set_password),
            REFUSED);

  EXPECT_TRUE(FakeWorld::records().empty()) << "nothing may be started";
}

TEST_F(PalveroRemoteCommands, SetPasswordReadsItsArgumentBeforeTheGuard) {
  for (const Json& payload : {Json::object(), Json{{"password", nullptr}}, Json{{"password", 7}}}) {
    shell::Invoke probe{"velko_rd_set_password",
                        shell::Payload{payload},
                        std::nullopt,
                        shell::App::headless(shell::Manifest{}, nullptr),
                        shell::Reply(),
                        ""};
    EXPECT_EQ(task_answer("velko_rd_set_password", payload, velko_remote::velko_rd_set_password),
              "error: " + shell::required_string(probe, "password").error())
        << payload.dump();
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new remote_test::FakeWorld);
  return RUN_ALL_TESTS();
}
