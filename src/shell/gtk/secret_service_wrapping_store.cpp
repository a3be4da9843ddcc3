#include "shell/gtk/secret_service_wrapping_store.h"

#include <libsecret/secret.h>

#include "shell/gtk/glib_ptr.h"

namespace vimo::shell::gtk {

template <>
struct GRefTraits<SecretValue> {
  static void ref(SecretValue* value) { secret_value_ref(value); }
  static void unref(SecretValue* value) { secret_value_unref(value); }
};

namespace {

constexpr const char* kPurposeAttribute = "purpose";
constexpr const char* kPurpose = "passkey-wrapping-key";
constexpr const char* kContentType = "application/octet-stream";

WrappingKeyStore::Error to_error(const GErrorPtr& error) {
  return WrappingKeyStore::Error{error.get()->code, error.message("")};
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

Result<void, WrappingKeyStore::Error> SecretServiceWrappingStore::probe() {
  GErrorPtr error;
  auto service = GObjectPtr<SecretService>::adopt(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
  if (error) return fail(to_error(error));
  if (!service) return fail(Error{-1, "no Secret Service"});
  return {};
}

Result<std::optional<SecretBytes>, WrappingKeyStore::Error> SecretServiceWrappingStore::lookup() {
  // Locked items are searched for too: a key that exists but cannot be read (the keyring stays
  // locked) must be an error, never "none", or the caller would store a new key over it and
  // every existing blob would be lost.
  GErrorPtr error;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
  auto items =
      GListPtr::adopt(secret_password_search_sync(&m_schema->value, flags, nullptr, error.out(),
                                                  kPurposeAttribute, kPurpose, nullptr),
                      g_object_unref);
  if (error) return fail(to_error(error));
  if (!items.get()) return std::optional<SecretBytes>{};

  // Should two keys exist (two collections), the oldest is the one blobs were sealed under.
  auto* oldest = static_cast<SecretRetrievable*>(items.get()->data);
  for (GList* item = items.get()->next; item != nullptr; item = item->next) {
    auto* candidate = static_cast<SecretRetrievable*>(item->data);
    if (secret_retrievable_get_created(candidate) < secret_retrievable_get_created(oldest)) {
      oldest = candidate;
    }
  }
  auto value = GRefPtr<SecretValue>::adopt(
      secret_retrievable_retrieve_secret_sync(oldest, nullptr, error.out()));
  if (error) return fail(to_error(error));
  if (!value) return fail(Error{-1, "the wrapping key cannot be read"});
  gsize size = 0;
  const gchar* bytes = secret_value_get(value.get(), &size);
  // libsecret keeps secrets in memory it wipes itself.
  return std::optional<SecretBytes>{
      SecretBytes(reinterpret_cast<const std::uint8_t*>(bytes), size)};
}

Result<void, WrappingKeyStore::Error> SecretServiceWrappingStore::store(const SecretBytes& key) {
  auto value = GRefPtr<SecretValue>::adopt(secret_value_new(
      reinterpret_cast<const gchar*>(key.data()), static_cast<gssize>(key.size()), kContentType));
  const std::string label = m_identifier + " passkey key";
  GErrorPtr error;
  const gboolean stored = secret_password_store_binary_sync(
      &m_schema->value, SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, error.out(),
      kPurposeAttribute, kPurpose, nullptr);
  if (error) return fail(to_error(error));
  if (!stored) return fail(Error{-1, "not stored"});
  return {};
}

}  // namespace vimo::shell::gtk
