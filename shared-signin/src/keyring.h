// The shared record's entry in the user's keyring (the freedesktop Secret Service over D-Bus,
// through libsecret): open, store, load and delete. Every call blocks its thread until the
// service has answered; any thread may call, and nothing is shared between calls. These calls
// never prompt: a locked keyring is reported as a failure, because every caller holds the
// device lock (stale after 20 s) or runs on the main thread while it waits.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "shared-signin/src/record.h"

typedef struct _SecretService SecretService;

namespace signin {

// Names the entry: the item found by the attributes service, username (= user) and
// target = "default".
struct KeyringIdentity {
  std::string service;
  std::string user;
};

// SIGNIN_KEYRING_SERVICE and "shared".
KeyringIdentity keyring_identity();

// An opened entry: a connection to the Secret Service and the identity it looks items up by.
class KeyringEntry {
 public:
  KeyringEntry(KeyringEntry&&) noexcept = default;
  KeyringEntry& operator=(KeyringEntry&&) noexcept = default;
  ~KeyringEntry();

  // The secret's bytes, nothing when no item matches, or the error's display text. Bytes that
  // are not UTF-8 are handed on as they are; the record reader finds them unreadable, so that
  // sign-out can still delete such an item.
  velko::Result<std::optional<std::string>> read() const;
  // Replaces the secret of every matching item, or creates the item when none matches.
  velko::Status write(std::string_view text) const;
  // Deletes every matching item; none matching counts as done.
  velko::Status remove() const;

 private:
  friend velko::Result<KeyringEntry> keyring_entry(const KeyringIdentity& identity);
  struct ServiceUnref {
    void operator()(SecretService* service) const;
  };
  KeyringEntry(std::unique_ptr<SecretService, ServiceUnref> service, KeyringIdentity identity);

  std::unique_ptr<SecretService, ServiceUnref> m_service;
  KeyringIdentity m_identity;
};

// Connects to the Secret Service; the error's display text when that fails.
velko::Result<KeyringEntry> keyring_entry(const KeyringIdentity& identity);
velko::Status keyring_store(const KeyringIdentity& identity, std::string_view text);
velko::Status keyring_delete(const KeyringIdentity& identity);

// A record, no record (no entry, an unreadable text or a record that breaks a rule), or a vault
// error carrying the error's display text. The stored item is never changed by loading.
using LoadResult = velko::Result<std::optional<SharedRecord>, std::string>;
LoadResult load_shared_record(const KeyringIdentity& identity);

}  // namespace signin
