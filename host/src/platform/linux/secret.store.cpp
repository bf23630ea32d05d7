// Secret Service backend of the credential store: one item per target name, the blob as raw bytes.
#include "platform/linux/secret.store.hpp"

#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/gobject_ptr.hpp"

namespace pellora {

namespace {

// The schema name is what other programs and older versions of ours find the entries by: renaming
// it orphans every stored token.
const SecretSchema kSchema = {"com.pellora.desktop.Credential",
                              SECRET_SCHEMA_NONE,
                              {
                                  {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  // Only on a secret bound to one server; entries are still
                                  // found by their target alone.
                                  {"origin", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                              },
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// The content type is not kept by the services (gnome-keyring reads back text/plain); only the
// bytes count.
constexpr const char* kContentType = "application/octet-stream";

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

// Failures that mean the store is not there for us at all: no service on the bus, the bus or the
// service gone, or a keyring that stays locked (its default collection is then missing too).
bool unreachable(const GError* e) {
  if (e->domain == SECRET_ERROR) {
    return e->code == SECRET_ERROR_IS_LOCKED || e->code == SECRET_ERROR_NO_SUCH_OBJECT;
  }
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_IO_ERROR:
      case G_DBUS_ERROR_BAD_ADDRESS:
      case G_DBUS_ERROR_AUTH_FAILED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
      default:
        return false;
    }
  }
  return e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CLOSED;
}

// A keyring that stays locked holds the entry but will not hand it over: never "no entry".
Error store_error(const GError* e) {
  const std::string_view reason = e->message ? e->message : "unknown error";
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) {
    return secure_storage_locked(reason);
  }
  return unreachable(e) ? secure_storage_unreachable(reason) : secure_storage_failure(reason);
}

unexpected<Error> failed(const GError* e) { return unexpected<Error>(store_error(e)); }

TablePtr lookup_attributes(const std::string& target) {
  return TablePtr(secret_attributes_build(&kSchema, "target", target.c_str(), nullptr));
}

// An entry's whole attribute set: an unbound one carries no origin at all, not an empty one.
TablePtr entry_attributes(const std::string& target, const std::string& user,
                          const std::string& origin) {
  if (origin.empty()) {
    return TablePtr(
        secret_attributes_build(&kSchema, "target", target.c_str(), "user", user.c_str(), nullptr));
  }
  return TablePtr(secret_attributes_build(&kSchema, "target", target.c_str(), "user", user.c_str(),
                                          "origin", origin.c_str(), nullptr));
}

bool is_locked(gpointer object) {
  return SECRET_IS_ITEM(object) ? secret_item_get_locked(SECRET_ITEM(object))
                                : secret_collection_get_locked(SECRET_COLLECTION(object));
}

// Unlocks whatever is locked among `objects` (items or collections) through the service's own
// prompt, which the desktop shows the user. Fails when anything stays locked: the user refused, or
// no prompt could be shown (gnome-keyring then dismisses it at once).
Result<void> unlock(SecretService* service, GList* objects) {
  std::unique_ptr<GList, decltype(&g_list_free)> wanted(nullptr, &g_list_free);
  for (GList* l = objects; l; l = l->next) {
    if (is_locked(l->data)) wanted.reset(g_list_prepend(wanted.release(), l->data));
  }
  if (!wanted) return {};
  glib::Error err;
  GList* unlocked_raw = nullptr;
  secret_service_unlock_sync(service, wanted.get(), nullptr, &unlocked_raw, err.out());
  const ItemList unlocked(unlocked_raw);
  if (err) {
    return unexpected<Error>(
        secure_storage_locked(err.get()->message ? err.get()->message : "unknown error"));
  }
  // The objects' own Locked properties are not refreshed on this thread; the reply's list is.
  if (g_list_length(unlocked.get()) < g_list_length(wanted.get())) {
    return unexpected<Error>(secure_storage_locked("the unlock prompt was dismissed"));
  }
  return {};
}

std::string attribute(SecretItem* item, const char* name) {
  TablePtr attrs(secret_item_get_attributes(item));
  const auto* v = static_cast<const char*>(g_hash_table_lookup(attrs.get(), name));
  return v ? v : "";
}

// Every call runs the blocking libsecret variant on the credential commands' own worker, never on
// the main loop: an unlock prompt may wait minutes for the user. Locked entries are searched for
// too and unlocked explicitly, so a locked keyring is never taken for a missing entry.
class SecretServiceStore final : public SecretStore {
 public:
  Result<void> write(const std::string& target, const std::string& user,
                     const Bytes& blob) override {
    return write_entry(target, user, blob, {});
  }

  Result<void> write_bound(const std::string& target, const std::string& user, const Bytes& blob,
                           const std::string& origin) override {
    return write_entry(target, user, blob, origin);
  }

  Result<std::optional<Bytes>> read(const std::string& target) override {
    auto entry = read_entry(target);
    if (!entry) return unexpected<Error>(std::move(entry.error()));
    if (!*entry) return std::optional<Bytes>();
    return std::optional<Bytes>(std::move((*entry)->blob));
  }

  Result<std::optional<Bound>> read_bound(const std::string& target) override {
    return read_entry(target);
  }

  Result<void> remove(const std::string& target) override {
    auto service = connect();
    if (!service) return unexpected<Error>(std::move(service.error()));
    auto items = search(service->get(), target);
    if (!items) return unexpected<Error>(std::move(items.error()));
    if (auto unlocked = unlock(service->get(), items->get()); !unlocked) return unlocked;
    glib::Error err;
    for (GList* l = items->get(); l; l = l->next) {
      if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, err.out())) {
        return failed(err.get());
      }
    }
    return {};
  }

 private:
  static Result<void> write_entry(const std::string& target, const std::string& user,
                                  const Bytes& blob, const std::string& origin) {
    auto service = connect();
    if (!service) return unexpected<Error>(std::move(service.error()));
    auto items = search(service->get(), target);
    if (!items) return unexpected<Error>(std::move(items.error()));
    if (auto unlocked = unlock(service->get(), items->get()); !unlocked) return unlocked;

    // secret_value_new copies into libsecret's wiped secure memory.
    ValuePtr value(secret_value_new(reinterpret_cast<const char*>(blob.data()),
                                    static_cast<gssize>(blob.size()), kContentType));
    const TablePtr full = entry_attributes(target, user, origin);

    glib::Error err;
    if (!*items) {
      if (auto unlocked = unlock_default_collection(service->get()); !unlocked) return unlocked;
      if (!secret_service_store_sync(service->get(), &kSchema, full.get(),
                                     SECRET_COLLECTION_DEFAULT, target.c_str(), value.get(),
                                     nullptr, err.out())) {
        return failed(err.get());
      }
      return {};
    }

    // Replace in place rather than store-and-delete: a pair whose joined texts coincide with an
    // existing entry has another user, and a store under new attributes would add a second item.
    // The secret is set last, so a failure part-way leaves the secret as it was.
    GList* const first = items->get();
    auto* item = static_cast<SecretItem*>(first->data);
    // An entry rewritten without an origin loses the one it had: its secret is no longer bound.
    if ((attribute(item, "user") != user || attribute(item, "origin") != origin) &&
        !secret_item_set_attributes_sync(item, &kSchema, full.get(), nullptr, err.out())) {
      return failed(err.get());
    }
    const std::unique_ptr<gchar, decltype(&g_free)> label(secret_item_get_label(item), &g_free);
    if (g_strcmp0(label.get(), target.c_str()) != 0 &&
        !secret_item_set_label_sync(item, target.c_str(), nullptr, err.out())) {
      return failed(err.get());
    }
    if (!secret_item_set_secret_sync(item, value.get(), nullptr, err.out())) {
      return failed(err.get());
    }
    // Items under the same target beyond the first can only come from other programs; leaving
    // them would make later reads pick either.
    for (GList* l = first->next; l; l = l->next) {
      if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, err.out())) {
        return failed(err.get());
      }
    }
    return {};
  }

  static Result<std::optional<Bound>> read_entry(const std::string& target) {
    auto service = connect();
    if (!service) return unexpected<Error>(std::move(service.error()));
    auto items = search(service->get(), target);
    if (!items) return unexpected<Error>(std::move(items.error()));
    if (!*items) return std::optional<Bound>();
    // Only the first is read, so only the first needs unlocking.
    auto* item = static_cast<SecretItem*>(items->get()->data);
    const std::unique_ptr<GList, decltype(&g_list_free)> first(g_list_append(nullptr, item),
                                                               &g_list_free);
    if (auto unlocked = unlock(service->get(), first.get()); !unlocked) {
      return unexpected<Error>(std::move(unlocked.error()));
    }
    glib::Error err;
    if (!secret_item_load_secret_sync(item, nullptr, err.out())) return failed(err.get());
    ValuePtr value(secret_item_get_secret(item));
    if (!value) return unexpected<Error>(secure_storage_locked("the entry stayed locked"));
    gsize size = 0;
    const gchar* data = secret_value_get(value.get(), &size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    return std::optional<Bound>(Bound{Bytes(bytes, bytes + size), attribute(item, "origin")});
  }

  // Not getting the service at all (no bus, nobody owning the name, no session) is always a store
  // we cannot reach, whatever the error's domain.
  static Result<glib::Ref<SecretService>> connect() {
    glib::Error err;
    auto service = glib::Ref<SecretService>::adopt(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, err.out()));
    if (service) return service;
    return unexpected<Error>(secure_storage_unreachable(
        err && err.get()->message ? err.get()->message : "no Secret Service"));
  }

  // Every entry under the target, locked ones included, possibly none; the search itself never
  // prompts.
  static Result<ItemList> search(SecretService* service, const std::string& target) {
    const auto lookup = lookup_attributes(target);
    glib::Error err;
    ItemList items(secret_service_search_sync(service, &kSchema, lookup.get(), SECRET_SEARCH_ALL,
                                              nullptr, err.out()));
    if (err) return failed(err.get());
    return items;
  }

  // A new entry goes into the default collection, which has to be open to take it. Without one,
  // the store call itself asks the service to create it.
  static Result<void> unlock_default_collection(SecretService* service) {
    glib::Error err;
    const auto collection = glib::Ref<SecretCollection>::adopt(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, err.out()));
    if (err) return failed(err.get());
    if (!collection) return {};
    const std::unique_ptr<GList, decltype(&g_list_free)> list(
        g_list_append(nullptr, collection.get()), &g_list_free);
    return unlock(service, list.get());
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_secret_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace pellora
