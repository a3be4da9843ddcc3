#include "shell/keystore/secret_service_wrapping_store.h"

#include <libsecret/secret.h>

namespace vimo::shell {
namespace {

constexpr const char* kPurposeAttribute = "purpose";
constexpr const char* kPurpose = "passkey-wrapping-key";
constexpr const char* kContentType = "application/octet-stream";

passkey::WrappingKeyStore::Error to_error(GError* error) {
  passkey::WrappingKeyStore::Error out{error->code,
                                       error->message != nullptr ? error->message : ""};
  g_error_free(error);
  return out;
}

}  // namespace

// libsecret keeps a pointer to the schema's name, so the schema lives as long as this object.
struct SecretServiceWrappingStore::Schema {
  SecretSchema value;
};

SecretServiceWrappingStore::SecretServiceWrappingStore(std::string app_identifier)
    : m_identifier(std::move(app_identifier)), m_schema(std::make_unique<Schema>()) {
  m_schema->value = SecretSchema{};
  m_schema->value.name = m_identifier.c_str();
  m_schema->value.flags = SECRET_SCHEMA_NONE;
  m_schema->value.attributes[0] = {kPurposeAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
  m_schema->value.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
}

SecretServiceWrappingStore::~SecretServiceWrappingStore() = default;

Result<void, passkey::WrappingKeyStore::Error> SecretServiceWrappingStore::probe() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error != nullptr) {
    if (service != nullptr) g_object_unref(service);
    return fail(to_error(error));
  }
  if (service == nullptr) return fail(Error{-1, "no Secret Service"});
  g_object_unref(service);
  return {};
}

Result<std::optional<passkey::SecretBytes>, passkey::WrappingKeyStore::Error>
SecretServiceWrappingStore::lookup() {
  // Locked items are searched for too: a key that exists but cannot be read (the keyring stays
  // locked) must be an error, never "none", or the caller would store a new key over it and
  // every existing blob would be lost.
  GError* error = nullptr;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
  GList* items = secret_password_search_sync(&m_schema->value, flags, nullptr, &error,
                                             kPurposeAttribute, kPurpose, nullptr);
  if (error != nullptr) return fail(to_error(error));
  if (items == nullptr) return std::optional<passkey::SecretBytes>{};

  // Should two keys exist (two collections), the oldest is the one blobs were sealed under.
  auto* oldest = static_cast<SecretRetrievable*>(items->data);
  for (GList* item = items->next; item != nullptr; item = item->next) {
    auto* candidate = static_cast<SecretRetrievable*>(item->data);
    if (secret_retrievable_get_created(candidate) < secret_retrievable_get_created(oldest)) {
      oldest = candidate;
    }
  }
  SecretValue* value = secret_retrievable_retrieve_secret_sync(oldest, nullptr, &error);
  g_list_free_full(items, g_object_unref);
  if (error != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    return fail(to_error(error));
  }
  if (value == nullptr) return fail(Error{-1, "the wrapping key cannot be read"});
  gsize size = 0;
  const gchar* bytes = secret_value_get(value, &size);
  passkey::SecretBytes key(reinterpret_cast<const std::uint8_t*>(bytes), size);
  secret_value_unref(value);  // libsecret keeps secrets in memory it wipes itself
  return std::optional<passkey::SecretBytes>{std::move(key)};
}

Result<void, passkey::WrappingKeyStore::Error> SecretServiceWrappingStore::store(
    const passkey::SecretBytes& key) {
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(key.data()),
                                        static_cast<gssize>(key.size()), kContentType);
  const std::string label = m_identifier + " passkey key";
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(
      &m_schema->value, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
      kPurposeAttribute, kPurpose, nullptr);
  secret_value_unref(value);
  if (error != nullptr) return fail(to_error(error));
  if (!stored) return fail(Error{-1, "not stored"});
  return {};
}

}  // namespace vimo::shell
