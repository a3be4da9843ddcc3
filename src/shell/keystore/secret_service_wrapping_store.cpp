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
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(&m_schema->value, nullptr, &error,
                                                          kPurposeAttribute, kPurpose, nullptr);
  if (error != nullptr) return fail(to_error(error));
  if (value == nullptr) return std::optional<passkey::SecretBytes>{};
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
