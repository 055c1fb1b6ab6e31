#include "shared-signin/src/keyring.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "shared-signin/src/settings.h"

namespace signin {

namespace {

using velko::GErrorSlot;

constexpr const char* TARGET = "default";
constexpr const char* APPLICATION = "velko-signin";
constexpr const char* LABEL = "Velko shared sign-in";
constexpr const char* LOCKED = "the keyring is locked";
constexpr const char* TIMED_OUT = "the keyring did not answer in time";

// Matches items by their attributes alone, so that items written by other tools under other
// schema names are found too.
const SecretSchema SCHEMA = {
    "org.velko.desktop.SharedSignin",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

// SecretValue is a boxed type of its own, not a GObject.
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Cancels its cancellable once the time limit has passed, from a timer thread of its own: the
// blocking calls run their own main context, so only another thread can interrupt them.
class Deadline {
 public:
  explicit Deadline(std::chrono::nanoseconds limit)
      : m_cancellable(velko::adopt_gobject(g_cancellable_new())) {
    m_timer = std::thread([this, limit] {
      std::unique_lock lock(m_mutex);
      if (!m_cv.wait_for(lock, limit, [this] { return m_done; })) {
        g_cancellable_cancel(m_cancellable.get());
      }
    });
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_cv.notify_one();
    m_timer.join();
  }
  GCancellable* get() const { return m_cancellable.get(); }

 private:
  velko::GObjectPtr<GCancellable> m_cancellable;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_done = false;
  std::thread m_timer;  // last: it uses every member above
};

// The error's display text; a call cut off by the deadline says so rather than "cancelled".
std::string display_text(const GErrorSlot& e, GCancellable* cancellable, const char* fallback) {
  if (cancellable && g_cancellable_is_cancelled(cancellable)) return TIMED_OUT;
  return e && e->message ? std::string(e->message) : std::string(fallback);
}

// The three lookup attributes; the table borrows the identity's texts.
velko::GHashTablePtr lookup_attributes(const KeyringIdentity& identity) {
  velko::GHashTablePtr t(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(t.get(), const_cast<char*>("service"),
                      const_cast<char*>(identity.service.c_str()));
  g_hash_table_insert(t.get(), const_cast<char*>("username"),
                      const_cast<char*>(identity.user.c_str()));
  g_hash_table_insert(t.get(), const_cast<char*>("target"), const_cast<char*>(TARGET));
  return t;
}

velko::Result<velko::GObjectListPtr> search(SecretService* service, const KeyringIdentity& identity,
                                            bool load_secrets, GCancellable* cancellable) {
  velko::GHashTablePtr attributes = lookup_attributes(identity);
  GErrorSlot error;
  int flags = SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
  velko::GObjectListPtr items(secret_service_search_sync(service, &SCHEMA, attributes.get(),
                                                         static_cast<SecretSearchFlags>(flags),
                                                         cancellable, error.out()));
  if (error) return velko::err(display_text(error, cancellable, "keyring search failed"));
  for (GList* l = items.get(); l; l = l->next) {
    if (secret_item_get_locked(SECRET_ITEM(l->data))) return velko::err(LOCKED);
  }
  return items;
}

// A locked default collection cannot take a new item without an unlock prompt.
velko::Status check_default_unlocked(SecretService* service, GCancellable* cancellable) {
  GErrorSlot error;
  auto collection = velko::adopt_gobject(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, error.out()));
  if (error) {
    return velko::err(display_text(error, cancellable, "keyring collection lookup failed"));
  }
  if (collection && secret_collection_get_locked(collection.get())) return velko::err(LOCKED);
  return {};
}

}  // namespace

KeyringIdentity keyring_identity() {
  return KeyringIdentity{std::string(SIGNIN_KEYRING_SERVICE), "shared"};
}

KeyringEntry::KeyringEntry(velko::GObjectPtr<SecretService> service, KeyringIdentity identity)
    : m_service(std::move(service)), m_identity(std::move(identity)) {}

KeyringEntry::~KeyringEntry() = default;

velko::Result<KeyringEntry> open_keyring_entry(const KeyringIdentity& identity,
                                               GCancellable* cancellable) {
  GErrorSlot error;
  // A connection of its own rather than the process-wide shared one: nothing outlives the call.
  auto service = velko::adopt_gobject(secret_service_open_sync(
      SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, error.out()));
  if (!service) return velko::err(display_text(error, cancellable, "keyring unavailable"));
  return KeyringEntry(std::move(service), identity);
}

velko::Result<KeyringEntry> keyring_entry(const KeyringIdentity& identity) {
  Deadline deadline(KEYRING_TIME_LIMIT);
  return open_keyring_entry(identity, deadline.get());
}

velko::Result<std::optional<std::string>> KeyringEntry::read(GCancellable* cancellable) const {
  auto items = search(m_service.get(), m_identity, true, cancellable);
  if (!items) return velko::err(items.error());
  // Only "no entry" means no record, and no matching item is that, locked collection or not.
  if (!items->get()) return std::optional<std::string>{};
  ValuePtr value(secret_item_get_secret(SECRET_ITEM(items->get()->data)));
  if (!value) return velko::err("the keyring item has no readable secret");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(bytes ? bytes : "", bytes ? length : 0));
}

velko::Status KeyringEntry::write(std::string_view text, GCancellable* cancellable) const {
  auto items = search(m_service.get(), m_identity, false, cancellable);
  if (!items) return velko::err(items.error());
  std::string copy(text);
  ValuePtr value(secret_value_new(copy.c_str(), static_cast<gssize>(copy.size()), "text/plain"));
  if (items->get()) {
    for (GList* l = items->get(); l; l = l->next) {
      GErrorSlot error;
      secret_item_set_secret_sync(SECRET_ITEM(l->data), value.get(), cancellable, error.out());
      if (error) return velko::err(display_text(error, cancellable, "keyring write failed"));
    }
    return {};
  }
  if (auto unlocked = check_default_unlocked(m_service.get(), cancellable); !unlocked) {
    return unlocked;
  }
  velko::GHashTablePtr attributes = lookup_attributes(m_identity);
  g_hash_table_insert(attributes.get(), const_cast<char*>("application"),
                      const_cast<char*>(APPLICATION));
  GErrorSlot error;
  gboolean stored = secret_service_store_sync(m_service.get(), &SCHEMA, attributes.get(),
                                              SECRET_COLLECTION_DEFAULT, LABEL, value.get(),
                                              cancellable, error.out());
  if (!stored || error) return velko::err(display_text(error, cancellable, "keyring write failed"));
  return {};
}

velko::Status KeyringEntry::remove(GCancellable* cancellable) const {
  auto items = search(m_service.get(), m_identity, false, cancellable);
  if (!items) return velko::err(items.error());
  for (GList* l = items->get(); l; l = l->next) {
    GErrorSlot error;
    gboolean deleted = secret_item_delete_sync(SECRET_ITEM(l->data), cancellable, error.out());
    if (!deleted || error) {
      return velko::err(display_text(error, cancellable, "keyring delete failed"));
    }
  }
  return {};
}

velko::Result<std::optional<std::string>> KeyringEntry::read() const {
  Deadline deadline(KEYRING_TIME_LIMIT);
  return read(deadline.get());
}

velko::Status KeyringEntry::write(std::string_view text) const {
  Deadline deadline(KEYRING_TIME_LIMIT);
  return write(text, deadline.get());
}

velko::Status KeyringEntry::remove() const {
  Deadline deadline(KEYRING_TIME_LIMIT);
  return remove(deadline.get());
}

velko::Status keyring_store(const KeyringIdentity& identity, std::string_view text) {
  Deadline deadline(KEYRING_TIME_LIMIT);
  auto entry = open_keyring_entry(identity, deadline.get());
  if (!entry) return velko::err(entry.error());
  return entry->write(text, deadline.get());
}

velko::Status keyring_delete(const KeyringIdentity& identity) {
  Deadline deadline(KEYRING_TIME_LIMIT);
  auto entry = open_keyring_entry(identity, deadline.get());
  if (!entry) return velko::err(entry.error());
  return entry->remove(deadline.get());
}

LoadResult load_shared_record(const KeyringIdentity& identity) {
  Deadline deadline(KEYRING_TIME_LIMIT);
  auto entry = open_keyring_entry(identity, deadline.get());
  if (!entry) return velko::err(entry.error());
  auto text = entry->read(deadline.get());
  if (!text) return velko::err(text.error());
  if (!text->has_value()) return std::optional<SharedRecord>{};
  return read_shared_record(**text);
}

}  // namespace signin
