// The shared record's keyring entry on a real Secret Service (gnome-keyring on the private bus
// of tests/support/services --keyring).
#include "shared-signin/src/keyring.h"

#include <gtest/gtest.h>

#include "shared-signin/src/record.h"
#include "shared-signin/src/settings.h"
#include "tests/integration/signin/support.h"

namespace signin {
namespace {

using namespace signin_test;

const std::string TOKEN = "refresh-token-0123456789";

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "run under tests/support/services";
    ASSERT_TRUE(keyring_delete(id).ok());
  }
  void TearDown() override { (void)keyring_delete(id); }

  std::optional<std::string> stored_text() {
    auto entry = keyring_entry(id);
    EXPECT_TRUE(entry.ok());
    auto text = entry->read();
    EXPECT_TRUE(text.ok());
    return text.ok() ? *text : std::nullopt;
  }

  KeyringIdentity id = keyring_identity();
};

TEST_F(Keyring, IdentityIsTheBuildServiceAndTheSharedUser) {
  EXPECT_EQ(id.service, SIGNIN_KEYRING_SERVICE);
  EXPECT_TRUE(id.service.ends_with(".desktop.signin"));
  EXPECT_EQ(id.user, "shared");
}

TEST_F(Keyring, StoredRecordLoadsBackAndDeleteRemovesIt) {
  auto record = SharedRecord::create("user-7", TOKEN);
  ASSERT_TRUE(record);
  ASSERT_TRUE(keyring_store(id, record->to_json()).ok());
  EXPECT_EQ(stored_text(), record->to_json());

  auto loaded = load_shared_record(id);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->fields(), record->fields());

  ASSERT_TRUE(keyring_delete(id).ok());
  loaded = load_shared_record(id);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(keyring_delete(id).ok()) << "no entry counts as done";
}

TEST_F(Keyring, StoreReplacesTheSecretOfTheOneMatchingItem) {
  ASSERT_TRUE(keyring_store(id, "first").ok());
  ASSERT_TRUE(keyring_store(id, "second").ok());
  EXPECT_EQ(stored_text(), "second");
  EXPECT_EQ(keyring_items(id.service, id.user), 1);
}

TEST_F(Keyring, FindsReplacesAndDeletesAnItemStoredByAnotherTool) {
  auto record = SharedRecord::create("sibling", TOKEN);
  ASSERT_TRUE(record);
  ASSERT_EQ(secret_tool_store(id.service, id.user, record->to_json()).exit_code, 0);

  auto loaded = load_shared_record(id);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->user_id(), "sibling");

  ASSERT_TRUE(keyring_store(id, "replaced").ok());
  EXPECT_EQ(secret_tool_lookup(id.service, id.user).out, "replaced");
  EXPECT_EQ(keyring_items(id.service, id.user), 1) << "the other tool's item is reused";

  ASSERT_TRUE(keyring_delete(id).ok());
  EXPECT_NE(secret_tool_lookup(id.service, id.user).exit_code, 0);
}

TEST_F(Keyring, UnreadableOrRuleBreakingTextsLoadAsNoRecordAndStayStored) {
  const std::string texts[] = {
      "not json",
      R"({"v":2,"user_id":"u","refresh_token":")" + TOKEN + R"(","updated_at":1})",
      R"([1,"u",")" + TOKEN + R"("])",
      R"({"v":1,"user_id":"u.x","refresh_token":")" + TOKEN + R"(","updated_at":1})",
      "\xFF\xFE{}",
  };
  for (const auto& text : texts) {
    ASSERT_TRUE(keyring_store(id, text).ok()) << text;
    auto loaded = load_shared_record(id);
    ASSERT_TRUE(loaded.ok()) << text;
    EXPECT_FALSE(loaded->has_value()) << text;
    EXPECT_EQ(stored_text(), text) << "loading leaves the item alone";
  }
}

TEST_F(Keyring, EntriesOfOtherIdentitiesAreLeftAlone) {
  KeyringIdentity other{id.service, "someone-else"};
  ASSERT_TRUE(keyring_store(other, "theirs").ok());
  ASSERT_TRUE(keyring_delete(id).ok());
  auto loaded = load_shared_record(id);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->has_value());
  EXPECT_EQ(secret_tool_lookup(other.service, other.user).out, "theirs");
  EXPECT_TRUE(keyring_delete(other).ok());
}

TEST_F(Keyring, UnreachableSecretServiceIsAFailureOfEveryOperation) {
  auto record = SharedRecord::create("user-1", TOKEN);
  ASSERT_TRUE(keyring_store(id, record->to_json()).ok());
  std::vector<std::pair<std::string, std::string>> env{
      {"DBUS_SESSION_BUS_ADDRESS", dead_bus_address()}};
  EXPECT_EQ(tool({"load"}, env).out, "vault-error\n");
  EXPECT_EQ(tool({"store", "x"}, env).out, "error\n");
  EXPECT_EQ(tool({"delete"}, env).out, "error\n");
  // The record is still there for a process that reaches the keyring.
  EXPECT_EQ(tool({"load"}).out, "record user-1\n");
}

// Runs as a CTest test of its own: a locked collection cannot be unlocked again without a prompt.
TEST(LockedKeyring, LockedCollectionIsAFailureNotAnAbsentRecord) {
  KeyringIdentity id = keyring_identity();
  auto record = SharedRecord::create("user-1", TOKEN);
  ASSERT_TRUE(keyring_store(id, record->to_json()).ok());
  ProcResult locked =
      run({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
           "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
           "['/org/freedesktop/secrets/collection/login']"});
  ASSERT_EQ(locked.exit_code, 0) << locked.err;

  auto loaded = load_shared_record(id);
  ASSERT_FALSE(loaded.ok()) << "a locked item must not read as no record";
  EXPECT_FALSE(keyring_store(id, "x").ok());
  EXPECT_FALSE(keyring_delete(id).ok());

  // With no matching item the locked collection holds no record; a new item still needs an
  // unlock, so storing one fails.
  KeyringIdentity absent{id.service, "nobody"};
  auto none = load_shared_record(absent);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(keyring_delete(absent).ok());
  EXPECT_FALSE(keyring_store(absent, "x").ok());

  ProcResult state = tool({"state"});
  EXPECT_EQ(state.exit_code, 0);
  EXPECT_EQ(state.out, "shared sign-in: signed out\n");
}

}  // namespace
}  // namespace signin
