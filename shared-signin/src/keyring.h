// The shared record's entry in the user's keyring (the freedesktop Secret Service over D-Bus,
// through libsecret): open, store, load and delete. Every call blocks its thread until the
// service has answered, or until KEYRING_TIME_LIMIT has passed, which is a failure like any
// other; any thread may call, and nothing is shared between calls. These calls never prompt: a
// locked item is reported as a failure, because every caller holds the device lock (stale after
// 20 s) or runs on the main thread while it waits.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/glib_ptr.h"
#include "platform/base/result.h"
#include "shared-signin/src/record.h"

typedef struct _SecretService SecretService;
typedef struct _GCancellable GCancellable;

namespace signin {

// Names the entry: the item found by the attributes service, username (= user) and
// target = "default".
struct KeyringIdentity {
  std::string service;
  std::string user;
};

// SIGNIN_KEYRING_SERVICE and "shared".
KeyringIdentity keyring_identity();

// How long one keyring operation (open and load, store, delete) may take. A healthy service
// answers within milliseconds; one that does not answer (no session bus, so that the client
// starts a bus of its own and waits on it for a keyring) would otherwise hold the caller for
// the bus's 25 s call timeout, past the device lock's 20 s stale limit.
inline constexpr std::chrono::seconds KEYRING_TIME_LIMIT{5};

// An opened entry: a connection to the Secret Service and the identity it looks items up by.
class KeyringEntry {
 public:
  KeyringEntry(KeyringEntry&&) noexcept = default;
  KeyringEntry& operator=(KeyringEntry&&) noexcept = default;
  ~KeyringEntry();

  // The secret's bytes, nothing when no item matches, or the error's display text. Bytes that
  // are not UTF-8 are handed on as they are; the record reader finds them unreadable, so that
  // sign-out can still delete such an item. No matching item is nothing even while the
  // collection is locked: nothing is hidden from a search.
  velko::Result<std::optional<std::string>> read() const;
  // Replaces the secret of every matching item, or creates the item when none matches.
  velko::Status write(std::string_view text) const;
  // Deletes every matching item; none matching counts as done.
  velko::Status remove() const;

  // The same, bounded by the caller's cancellable (one time limit for a whole operation).
  velko::Result<std::optional<std::string>> read(GCancellable* cancellable) const;
  velko::Status write(std::string_view text, GCancellable* cancellable) const;
  velko::Status remove(GCancellable* cancellable) const;

 private:
  friend velko::Result<KeyringEntry> open_keyring_entry(const KeyringIdentity& identity,
                                                        GCancellable* cancellable);
  KeyringEntry(velko::GObjectPtr<SecretService> service, KeyringIdentity identity);

  velko::GObjectPtr<SecretService> m_service;
  KeyringIdentity m_identity;
};

// Connects to the Secret Service; the error's display text when that fails.
velko::Result<KeyringEntry> keyring_entry(const KeyringIdentity& identity);
velko::Result<KeyringEntry> open_keyring_entry(const KeyringIdentity& identity,
                                               GCancellable* cancellable);
velko::Status keyring_store(const KeyringIdentity& identity, std::string_view text);
velko::Status keyring_delete(const KeyringIdentity& identity);

// A record, no record (no entry, an unreadable text or a record that breaks a rule), or a vault
// error carrying the error's display text. The stored item is never changed by loading.
using LoadResult = velko::Result<std::optional<SharedRecord>, std::string>;
LoadResult load_shared_record(const KeyringIdentity& identity);

}  // namespace signin
