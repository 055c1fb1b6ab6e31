// The two sign-in switches run through the real program (its main, as a user starts it), against
// the real keyring and the test panel, with hostile things where the sign-in files should be:
// a pipe, a link to a device or to somebody's file, a directory of another user, a keyring that
// never answers. Every run is bounded by timeout(1), so a hang fails instead of stalling the suite.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "shared-signin/src/dir.h"
#include "shared-signin/src/keyring.h"
#include "shared-signin/src/record.h"
#include "tests/integration/signin/support.h"
#include "tests/support/panel_client.h"

namespace signin {
namespace {

using namespace signin_test;
using testpanel::PanelClient;
using Env = std::vector<std::pair<std::string, std::string>>;

// Far above every bound of the program (lock wait 3 s, keyring 5 s); far below a hang.
constexpr const char* HANG_GUARD = "15";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

const std::string SIGNED_OUT_NO_RECORD = "shared sign-in: signed out (no record)\n";

// Runs the program with args; `unset` names variables removed from its environment.
ProcResult program(const std::vector<std::string>& args, Env env = {},
                   const std::vector<std::string>& unset = {}) {
  std::vector<std::string> argv{"env"};
  for (const auto& name : unset) {
    argv.push_back("-u");
    argv.push_back(name);
  }
  // A run-away read must end in an allocation failure, not take the machine's memory with it
  // (the sanitizers need their own large address space, so they run without the limit).
  argv.insert(argv.end(),
              {"bash", "-c", std::string(SANITIZED ? "" : "ulimit -v 4000000; ") + "exec \"$@\"",
               "_", "timeout", "-k", "5", HANG_GUARD, VELKO_APP});
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, std::move(env));
}

std::string describe(const ProcResult& r) {
  return "exit " + std::to_string(r.exit_code) + ", stdout [" + r.out + "], stderr [" + r.err + "]";
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PanelClient::available()) << "run under tests/support/services --panel";
    panel.reset_all();
    ASSERT_TRUE(keyring_delete(keyring_identity()).ok());
    dir = scratch_dir("program") / "signin";
  }
  void TearDown() override { (void)keyring_delete(keyring_identity()); }

  ProcResult in_dir(const std::vector<std::string>& args, Env env = {}) {
    env.emplace_back("VELKO_SIGNIN_DIR", dir.string());
    return program(args, std::move(env));
  }

  PanelClient panel;
  fs::path dir;
};

TEST_F(Program, SwitchesPrintTheirLineAndExitWithoutAWindow) {
  ProcResult r = in_dir({"--velko-signin-state"}, {{"DISPLAY", ""}});
  EXPECT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(r.out, "shared sign-in: signed out\n");
  EXPECT_EQ(r.err, "");

  auto record = SharedRecord::create("user-1", panel.seed_refresh_token("user-1"));
  ASSERT_TRUE(record);
  ASSERT_TRUE(keyring_store(keyring_identity(), record->to_json()).ok());
  r = in_dir({"--velko-signout", "https://elsewhere.test/", "--velko-signin-state"});
  EXPECT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(r.out, "shared sign-in: signed in\n") << "the state switch wins";
  EXPECT_TRUE(panel.requests().empty()) << "and nothing is signed out";

  r = in_dir({"--velko-signout"}, {{"VELKO_SHARED_SIGNIN", "0"}});
  EXPECT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(r.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(panel.requests("/api/auth/logout").size(), 1u);
  EXPECT_GT(read_signed_out_at(dir), 0);

  file_with_age(dir / "device.lock", std::chrono::seconds(0));
  r = in_dir({"--velko-signout"});
  EXPECT_EQ(r.exit_code, 2) << describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "shared sign-in: sign-out failed (busy)\n");
}

// The marker is read as a small regular file of its own or not at all: nothing in its place may
// stall the sign-out (which holds the device lock meanwhile), end the program, or be written
// through.
TEST_F(Program, AnythingButASmallRegularMarkerReadsAsZeroAndIsReplacedNotWrittenThrough) {
  fs::path elsewhere = scratch_dir("victim");
  const std::string notes = "my notes: 9000000000000000000\n";
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a pipe", [&] { ASSERT_EQ(mkfifo((dir / "signed-out-at").c_str(), 0666), 0); }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", dir / "signed-out-at"); }},
      {"a link to somebody's file",
       [&] {
         write_text(elsewhere / "notes", notes);
         fs::create_symlink(elsewhere / "notes", dir / "signed-out-at");
       }},
      {"a directory", [&] { fs::create_directory(dir / "signed-out-at"); }},
      {"an oversized file",
       [&] {
         write_text(dir / "signed-out-at", std::string(64 * 1024, ' ') + "9000000000000000000");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directories(dir);
    c.plant();
    std::int64_t before = now_ms();
    ProcResult r = in_dir({"--velko-signout"});
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out, SIGNED_OUT_NO_RECORD) << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(dir / "device.lock")) << "the lock is released";
    if (fs::is_directory(fs::symlink_status(dir / "signed-out-at"))) continue;  // nothing written
    if (!fs::is_regular_file(fs::symlink_status(dir / "signed-out-at"))) {
      ADD_FAILURE() << "the marker must replace what stood in its place";
      continue;  // reading a pipe here would stall the test itself
    }
    std::int64_t stamp = parse_signed_out_at(read_text(dir / "signed-out-at"));
    EXPECT_GE(stamp, before) << "read as 0: the new marker is the current time";
    EXPECT_LE(stamp, now_ms());
  }
  EXPECT_EQ(read_text(elsewhere / "notes"), notes) << "the linked file is left alone";
}

// Another local user can create the sign-in directory in the shared temporary directory before
// the victim does. Needs root, to act as that other user.
TEST_F(Program, ASigninDirectoryOfAnotherUserOrALinkInTheSharedTemporaryDirectoryIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create files of another user";
  struct passwd* other = getpwnam("nobody");
  if (!other) GTEST_SKIP() << "no user nobody";

  fs::path shared_tmp = scratch_dir("sharedtmp");
  ASSERT_EQ(chmod(shared_tmp.c_str(), 01777), 0);
  // HOME=/home/alice names the directory velko-signin-13a54afa.
  const fs::path planted = shared_tmp / "velko-signin-13a54afa";
  Env env{{"VELKO_SIGNIN_DIR", ""},
          {"XDG_RUNTIME_DIR", ""},
          {"TMPDIR", shared_tmp.string()},
          {"HOME", "/home/alice"}};
  fs::path victim = scratch_dir("victim");
  const std::string notes = "the victim's notes\n";
  write_text(victim / "notes", notes);
  ASSERT_EQ(chmod(victim.c_str(), 0755), 0);

  {
    SCOPED_TRACE("a directory of another user with the marker linked to the victim's file");
    ASSERT_EQ(mkdir(planted.c_str(), 0777), 0);
    ASSERT_EQ(chmod(planted.c_str(), 0777), 0);
    ASSERT_EQ(chown(planted.c_str(), other->pw_uid, other->pw_gid), 0);
    fs::create_symlink(victim / "notes", planted / "signed-out-at");
    ASSERT_EQ(lchown((planted / "signed-out-at").c_str(), other->pw_uid, other->pw_gid), 0);
    ProcResult r = program({"--velko-signout"}, env);
    EXPECT_EQ(r.exit_code, 2) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "shared sign-in: sign-out failed (busy)\n");
    EXPECT_EQ(read_text(victim / "notes"), notes) << "the victim's file is not overwritten";
    EXPECT_FALSE(fs::exists(planted / "device.lock"));
    fs::remove_all(planted);
  }
  {
    SCOPED_TRACE("a link in place of the directory");
    fs::create_symlink(victim, planted);
    ASSERT_EQ(lchown(planted.c_str(), other->pw_uid, other->pw_gid), 0);
    ProcResult r = program({"--velko-signout"}, env);
    EXPECT_EQ(r.exit_code, 2) << describe(r);
    EXPECT_EQ(r.err, "shared sign-in: sign-out failed (busy)\n");
    struct stat st {};
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the linked directory's mode is left alone";
    EXPECT_FALSE(fs::exists(victim / "signed-out-at"));
    EXPECT_FALSE(fs::exists(victim / "device.lock"));
    fs::remove(planted);
  }
  {
    SCOPED_TRACE("no directory yet: the program makes its own");
    ProcResult r = program({"--velko-signout"}, env);
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.out, SIGNED_OUT_NO_RECORD);
    struct stat st {};
    ASSERT_EQ(lstat(planted.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_GT(read_signed_out_at(planted), 0);
  }
}

// No session bus address but a display: the client library starts a bus of its own and waits
// for a keyring there that does not answer.
TEST_F(Program, AKeyringThatDoesNotAnswerIsAVaultFailureWithinItsBound) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display && *display) << "run under tests/support/services --x11";
  ProcResult r = program({"--velko-signin-state"}, {{"VELKO_SIGNIN_DIR", dir.string()}},
                         {"DBUS_SESSION_BUS_ADDRESS"});
  EXPECT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(r.out, "shared sign-in: signed out\n");

  r = program({"--velko-signout"}, {{"VELKO_SIGNIN_DIR", dir.string()}},
              {"DBUS_SESSION_BUS_ADDRESS"});
  EXPECT_EQ(r.exit_code, 2) << describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "shared sign-in: sign-out failed (no-vault)\n");
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
  EXPECT_EQ(read_signed_out_at(dir), 0) << "no marker after a vault failure";
}

// Runs as a CTest test of its own: the collection stays locked for the rest of the run.
TEST(LockedEmptyKeyring, NoMatchingItemInALockedCollectionIsNoRecord) {
  ASSERT_TRUE(keyring_delete(keyring_identity()).ok());
  ProcResult locked =
      run({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
           "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
           "['/org/freedesktop/secrets/collection/login']"});
  ASSERT_EQ(locked.exit_code, 0) << locked.err;
  fs::path dir = scratch_dir("locked") / "signin";

  ProcResult r = program({"--velko-signout"}, {{"VELKO_SIGNIN_DIR", dir.string()}});
  EXPECT_EQ(r.exit_code, 0) << describe(r);
  EXPECT_EQ(r.out, SIGNED_OUT_NO_RECORD);
  EXPECT_EQ(r.err, "");
  EXPECT_GT(read_signed_out_at(dir), 0) << "the marker is written";

  r = program({"--velko-signin-state"}, {{"VELKO_SIGNIN_DIR", dir.string()}});
  EXPECT_EQ(r.out, "shared sign-in: signed out\n");
}

}  // namespace
}  // namespace signin
