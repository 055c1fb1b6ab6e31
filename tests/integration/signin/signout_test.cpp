// Sign-out everywhere and the two command-line switches, against the real keyring and the test
// panel (tests/support/services --keyring --panel).
#include "shared-signin/src/signout.h"

#include <gtest/gtest.h>

#include <limits>

#include "shared-signin/src/dir.h"
#include "shared-signin/src/keyring.h"
#include "shared-signin/src/record.h"
#include "tests/integration/signin/support.h"
#include "tests/support/panel_client.h"

namespace signin {
namespace {

using namespace signin_test;
using testpanel::PanelClient;

class SignOut : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PanelClient::available()) << "run under tests/support/services --panel";
    panel.reset_all();
    ASSERT_TRUE(keyring_delete(keyring_identity()).ok());
    dir = scratch_dir("signout") / "signin";
  }
  void TearDown() override { (void)keyring_delete(keyring_identity()); }

  // A valid shared record whose refresh token the panel knows.
  std::string store_record(const std::string& user) {
    std::string rt = panel.seed_refresh_token(user);
    auto record = SharedRecord::create(user, rt);
    EXPECT_TRUE(record);
    EXPECT_TRUE(keyring_store(keyring_identity(), record->to_json()).ok());
    return rt;
  }

  bool record_present() {
    auto loaded = load_shared_record(keyring_identity());
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() && loaded->has_value();
  }

  bool entry_present() {
    auto entry = keyring_entry(keyring_identity());
    auto text = entry->read();
    return text.ok() && text->has_value();
  }

  std::int64_t marker() { return read_signed_out_at(dir); }

  PanelClient panel;
  fs::path dir;
};

TEST_F(SignOut, WithoutARecordNothingIsSentAndTheMarkerIsWritten) {
  SharedSignin handle = make_shared_signin(dir);
  std::int64_t before = now_ms();
  auto result = sign_out_everywhere(handle);
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(*result);
  EXPECT_TRUE(panel.requests().empty());
  EXPECT_GE(marker(), before);
  EXPECT_LE(marker(), now_ms());
  EXPECT_EQ(read_text(dir / "signed-out-at"), std::to_string(marker()) + "\n");
  EXPECT_FALSE(fs::exists(dir / "device.lock")) << "the lock is released";
}

TEST_F(SignOut, WithARecordTheServerIsToldTheEntryGoesAndTheMarkerIsWritten) {
  std::string rt = store_record("user-1");
  SharedSignin handle = make_shared_signin(dir);
  auto result = sign_out_everywhere(handle);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(*result);
  EXPECT_FALSE(entry_present());
  auto logouts = panel.requests("/api/auth/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].body, R"({"everywhere":true,"refreshToken":")" + rt + R"("})");
  EXPECT_EQ(panel.signin_state()["logouts"][0]["everywhere"], true);
  EXPECT_GT(marker(), 0);
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST_F(SignOut, AnUnreachableServerDoesNotStopTheSignOut) {
  store_record("user-1");
  SharedSignin handle = make_shared_signin(dir);
  handle.http = signin_http_client("https://refused.velko.test");
  auto result = sign_out_everywhere(handle);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(*result);
  EXPECT_FALSE(entry_present());
  EXPECT_GT(marker(), 0);

  // Nor does a server that accepts and never answers (bounded by the client's timeouts).
  store_record("user-2");
  handle.http = signin_http_client("https://silent.velko.test");
  result = sign_out_everywhere(handle);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(*result);
  EXPECT_FALSE(entry_present());
}

TEST_F(SignOut, AnUnreadableEntryIsRemovedWithoutALogout) {
  ASSERT_TRUE(keyring_store(keyring_identity(), "{broken").ok());
  SharedSignin handle = make_shared_signin(dir);
  auto result = sign_out_everywhere(handle);
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(*result);
  EXPECT_FALSE(entry_present());
  EXPECT_TRUE(panel.requests().empty());
}

TEST_F(SignOut, MarkerAlwaysGrows) {
  SharedSignin handle = make_shared_signin(dir);
  fs::create_directories(dir);
  const std::int64_t future = now_ms() + 86'400'000;
  write_text(dir / "signed-out-at", std::to_string(future) + "\n");
  ASSERT_TRUE(sign_out_everywhere(handle).ok());
  EXPECT_EQ(marker(), future + 1) << "a marker ahead of the clock";
  ASSERT_TRUE(sign_out_everywhere(handle).ok());
  EXPECT_EQ(marker(), future + 2);
  for (std::string unreadable : {"abc", "", "-", "\xFF"}) {
    write_text(dir / "signed-out-at", unreadable);
    std::int64_t before = now_ms();
    ASSERT_TRUE(sign_out_everywhere(handle).ok());
    EXPECT_GE(marker(), before) << unreadable;
    EXPECT_LE(marker(), now_ms()) << unreadable;
  }
  fs::remove(dir / "signed-out-at");
  std::int64_t before = now_ms();
  ASSERT_TRUE(sign_out_everywhere(handle).ok());
  EXPECT_GE(marker(), before) << "missing marker";

  const std::int64_t top = std::numeric_limits<std::int64_t>::max();
  write_text(dir / "signed-out-at", std::to_string(top));
  ASSERT_TRUE(sign_out_everywhere(handle).ok());
  EXPECT_EQ(marker(), top) << "the largest value never becomes smaller";
}

TEST_F(SignOut, ALiveLockForTheWholeWaitGivesBusyAndTouchesNothing) {
  std::string rt = store_record("user-1");
  fs::create_directories(dir);
  write_text(dir / "signed-out-at", "12345\n");
  file_with_age(dir / "device.lock", std::chrono::seconds(0));
  SharedSignin handle = make_shared_signin(dir);
  auto result = sign_out_everywhere(handle);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), SigninError::Kind::Busy);
  EXPECT_EQ(result.error().word(), "busy");
  EXPECT_TRUE(record_present());
  EXPECT_EQ(marker(), 12345);
  EXPECT_TRUE(panel.requests().empty());
  EXPECT_TRUE(fs::exists(dir / "device.lock")) << "the other holder's file stays";
}

TEST_F(SignOut, AnUnusableDirectoryGivesBusy) {
  fs::path file = scratch_dir("plainfile") / "file";
  write_text(file, "x");
  SharedSignin handle = make_shared_signin(file / "signin");
  auto result = sign_out_everywhere(handle);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().word(), "busy");
}

TEST_F(SignOut, AnUnreachableKeyringGivesNoVaultAndKeepsTheMarker) {
  store_record("user-1");
  fs::create_directories(dir);
  write_text(dir / "signed-out-at", "777\n");
  ProcResult r =
      tool({"signout-dir", dir.string()}, {{"DBUS_SESSION_BUS_ADDRESS", dead_bus_address()}});
  EXPECT_EQ(r.out, "error no-vault\n") << r.err;
  EXPECT_EQ(marker(), 777);
  EXPECT_TRUE(record_present());
  EXPECT_TRUE(panel.requests().empty());
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

// The switches run in a process of their own, as program main runs them.
class Switches : public SignOut {
 protected:
  ProcResult run_switch(const std::string& which,
                        std::vector<std::pair<std::string, std::string>> env = {}) {
    env.emplace_back("VELKO_SIGNIN_DIR", dir.string());
    return tool({which}, std::move(env));
  }
};

TEST_F(Switches, StateReportsWhetherAValidRecordExists) {
  ProcResult r = run_switch("state");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "shared sign-in: signed out\n");
  EXPECT_EQ(r.err, "");

  store_record("user-1");
  r = run_switch("state", {{"VELKO_SHARED_SIGNIN", "0"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "shared sign-in: signed in\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(dir / "device.lock")) << "no lock is taken";
  EXPECT_TRUE(panel.requests().empty()) << "no request is made";

  ASSERT_TRUE(keyring_store(keyring_identity(), R"({"v":2})").ok());
  EXPECT_EQ(run_switch("state").out, "shared sign-in: signed out\n");

  r = run_switch("state", {{"DBUS_SESSION_BUS_ADDRESS", dead_bus_address()}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "shared sign-in: signed out\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Switches, SignOutPrintsWhatItRemovedOrWhyItFailed) {
  ProcResult r = run_switch("signout");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "shared sign-in: signed out (no record)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_GT(marker(), 0) << "the marker is written without a record too";

  store_record("user-1");
  r = run_switch("signout", {{"VELKO_SHARED_SIGNIN", "0"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_FALSE(entry_present());
  EXPECT_EQ(panel.requests("/api/auth/logout").size(), 1u);

  r = run_switch("signout", {{"DBUS_SESSION_BUS_ADDRESS", dead_bus_address()}});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "shared sign-in: sign-out failed (no-vault)\n");

  file_with_age(dir / "device.lock", std::chrono::seconds(0));
  r = run_switch("signout");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "shared sign-in: sign-out failed (busy)\n");
}

}  // namespace
}  // namespace signin
