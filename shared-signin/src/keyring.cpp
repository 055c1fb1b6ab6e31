#include "shared-signin/src/keyring.h"

#include <libsecret/secret.h>

#include "shared-signin/src/settings.h"

namespace signin {

namespace {

constexpr const char* TARGET = "default";
constexpr const char* APPLICATION = "velko-signin";
constexpr const char* LABEL = "Velko shared sign-in";
constexpr const char* LOCKED = "the keyring is locked";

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

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;

std::string display_text(const GError* e, const char* fallback) {
  return e && e->message ? std::string(e->message) : std::string(fallback);
}

// The three lookup attributes; the table borrows the identity's texts.
TablePtr lookup_attributes(const KeyringIdentity& identity) {
  TablePtr t(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(t.get(), const_cast<char*>("service"),
                      const_cast<char*>(identity.service.c_str()));
  g_hash_table_insert(t.get(), const_cast<char*>("username"),
                      const_cast<char*>(identity.user.c_str()));
  g_hash_table_insert(t.get(), const_cast<char*>("target"), const_cast<char*>(TARGET));
  return t;
}

velko::Result<ItemList> search(SecretService* service, const KeyringIdentity& identity,
                               bool load_secrets) {
  TablePtr attributes = lookup_attributes(identity);
  GError* raw = nullptr;
  int flags = SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
  GList* found = secret_service_search_sync(service, &SCHEMA, attributes.get(),
                                            static_cast<SecretSearchFlags>(flags), nullptr, &raw);
  ErrorPtr error(raw);
  if (error) return velko::err(display_text(error.get(), "keyring search failed"));
  ItemList items(found);
  for (GList* l = items.get(); l; l = l->next) {
    if (secret_item_get_locked(SECRET_ITEM(l->data))) return velko::err(LOCKED);
  }
  return items;
}

// A locked default collection hides nothing from a search, but it cannot take a new item
// without an unlock prompt, and its state tells "no entry" from "cannot tell".
velko::Status check_default_unlocked(SecretService* service) {
  GError* raw = nullptr;
  CollectionPtr collection(secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                            SECRET_COLLECTION_NONE, nullptr, &raw));
  ErrorPtr error(raw);
  if (error) return velko::err(display_text(error.get(), "keyring collection lookup failed"));
  if (collection && secret_collection_get_locked(collection.get())) return velko::err(LOCKED);
  return {};
}

}  // namespace

KeyringIdentity keyring_identity() {
  return KeyringIdentity{std::string(SIGNIN_KEYRING_SERVICE), "shared"};
}

void KeyringEntry::ServiceUnref::operator()(SecretService* service) const {
  g_object_unref(service);
}

KeyringEntry::KeyringEntry(std::unique_ptr<SecretService, ServiceUnref> service,
                           KeyringIdentity identity)
    : m_service(std::move(service)), m_identity(std::move(identity)) {}

KeyringEntry::~KeyringEntry() = default;

velko::Result<KeyringEntry> keyring_entry(const KeyringIdentity& identity) {
  GError* raw = nullptr;
  // A connection of its own rather than the process-wide shared one: nothing outlives the call.
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                    SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (!service) return velko::err(display_text(error.get(), "keyring unavailable"));
  return KeyringEntry(std::unique_ptr<SecretService, KeyringEntry::ServiceUnref>(service),
                      identity);
}

velko::Result<std::optional<std::string>> KeyringEntry::read() const {
  auto items = search(m_service.get(), m_identity, true);
  if (!items) return velko::err(items.error());
  if (!items->get()) {
    if (auto unlocked = check_default_unlocked(m_service.get()); !unlocked) {
      return velko::err(unlocked.error());
    }
    return std::optional<std::string>{};
  }
  ValuePtr value(secret_item_get_secret(SECRET_ITEM(items->get()->data)));
  if (!value) return velko::err("the keyring item has no readable secret");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(bytes ? bytes : "", bytes ? length : 0));
}

velko::Status KeyringEntry::write(std::string_view text) const {
  auto items = search(m_service.get(), m_identity, false);
  if (!items) return velko::err(items.error());
  std::string copy(text);
  ValuePtr value(secret_value_new(copy.c_str(), static_cast<gssize>(copy.size()), "text/plain"));
  if (items->get()) {
    for (GList* l = items->get(); l; l = l->next) {
      GError* raw = nullptr;
      secret_item_set_secret_sync(SECRET_ITEM(l->data), value.get(), nullptr, &raw);
      ErrorPtr error(raw);
      if (error) return velko::err(display_text(error.get(), "keyring write failed"));
    }
    return {};
  }
  if (auto unlocked = check_default_unlocked(m_service.get()); !unlocked) return unlocked;
  TablePtr attributes = lookup_attributes(m_identity);
  g_hash_table_insert(attributes.get(), const_cast<char*>("application"),
                      const_cast<char*>(APPLICATION));
  GError* raw = nullptr;
  gboolean stored =
      secret_service_store_sync(m_service.get(), &SCHEMA, attributes.get(),
                                SECRET_COLLECTION_DEFAULT, LABEL, value.get(), nullptr, &raw);
  ErrorPtr error(raw);
  if (!stored || error) return velko::err(display_text(error.get(), "keyring write failed"));
  return {};
}

velko::Status KeyringEntry::remove() const {
  auto items = search(m_service.get(), m_identity, false);
  if (!items) return velko::err(items.error());
  for (GList* l = items->get(); l; l = l->next) {
    GError* raw = nullptr;
    gboolean deleted = secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &raw);
    ErrorPtr error(raw);
    if (!deleted || error) return velko::err(display_text(error.get(), "keyring delete failed"));
  }
  return {};
}

velko::Status keyring_store(const KeyringIdentity& identity, std::string_view text) {
  auto entry = keyring_entry(identity);
  if (!entry) return velko::err(entry.error());
  return entry->write(text);
}

velko::Status keyring_delete(const KeyringIdentity& identity) {
  auto entry = keyring_entry(identity);
  if (!entry) return velko::err(entry.error());
  return entry->remove();
}

LoadResult load_shared_record(const KeyringIdentity& identity) {
  auto entry = keyring_entry(identity);
  if (!entry) return velko::err(entry.error());
  auto text = entry->read();
  if (!text) return velko::err(text.error());
  if (!text->has_value()) return std::optional<SharedRecord>{};
  return read_shared_record(**text);
}

}  // namespace signin
