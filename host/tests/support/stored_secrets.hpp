// The keyring's entries as another program (or the user in Seahorse) reads and writes them, for
// tests of what our backend leaves in the real Secret Service.
#pragma once
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellora::testing {

using Bytes = std::vector<unsigned char>;

// Written out here rather than shared with the backend: if the backend's schema name or
// attributes ever change, entries stored by earlier versions would be lost, and the tests must
// fail.
inline const SecretSchema kStoredSchema = {"com.pellora.desktop.Credential",
                                           SECRET_SCHEMA_NONE,
                                           {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                           0,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr};

struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using Table = std::unique_ptr<GHashTable, TableUnref>;

struct StoredItem {
  std::string label;
  std::string user;
  std::optional<std::string> origin;
  Bytes blob;
};

inline std::vector<StoredItem> stored_items(const std::string& target) {
  Table attrs(secret_attributes_build(&kStoredSchema, "target", target.c_str(), nullptr));
  GError* raw = nullptr;
  std::unique_ptr<GList, ListFree> found(secret_password_searchv_sync(
      &kStoredSchema, attrs.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                     SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &raw));
  std::unique_ptr<GError, ErrorFree> error(raw);
  EXPECT_EQ(error, nullptr) << error->message;
  std::vector<StoredItem> out;
  for (GList* l = found.get(); l; l = l->next) {
    auto* item = static_cast<SecretRetrievable*>(l->data);
    StoredItem s;
    std::unique_ptr<gchar, decltype(&g_free)> label(secret_retrievable_get_label(item), &g_free);
    s.label = label ? label.get() : "";
    Table item_attrs(secret_retrievable_get_attributes(item));
    const auto* user = static_cast<const char*>(g_hash_table_lookup(item_attrs.get(), "user"));
    s.user = user ? user : "";
    if (const auto* o = static_cast<const char*>(g_hash_table_lookup(item_attrs.get(), "origin"))) {
      s.origin = o;
    }
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_retrievable_retrieve_secret_sync(item, nullptr, nullptr));
    if (value) {
      gsize size = 0;
      const auto* data =
          reinterpret_cast<const unsigned char*>(secret_value_get(value.get(), &size));
      s.blob.assign(data, data + size);
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Writes an item the way another program (or an earlier version of ours) could, bypassing the
// commands' checks.
inline void store_directly(const std::string& target, const std::string& user, const Bytes& blob,
                           const char* content_type = "text/plain") {
  Table attrs(secret_attributes_build(&kStoredSchema, "target", target.c_str(), "user",
                                      user.c_str(), nullptr));
  std::unique_ptr<SecretValue, ValueUnref> value(secret_value_new(
      reinterpret_cast<const char*>(blob.data()), static_cast<gssize>(blob.size()), content_type));
  GError* raw = nullptr;
  secret_password_storev_binary_sync(&kStoredSchema, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                     target.c_str(), value.get(), nullptr, &raw);
  std::unique_ptr<GError, ErrorFree> error(raw);
  ASSERT_EQ(error, nullptr) << error->message;
}

inline void clear_directly(const std::string& target) {
  Table attrs(secret_attributes_build(&kStoredSchema, "target", target.c_str(), nullptr));
  secret_password_clearv_sync(&kStoredSchema, attrs.get(), nullptr, nullptr);
}

}  // namespace pellora::testing
