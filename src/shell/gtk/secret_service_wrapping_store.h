#pragma once

#include <memory>
#include <string>

#include "shell/wrapping_key_store.h"

namespace vimo::shell::gtk {

// The passkey wrapping key as one item of the user's Secret Service (the login keyring on a
// desktop), under a schema named after the app identifier, so each app built from this code has
// its own key and only this user's unlocked session can read it.
class SecretServiceWrappingStore final : public WrappingKeyStore {
 public:
  explicit SecretServiceWrappingStore(std::string app_identifier);
  ~SecretServiceWrappingStore() override;

  // Opens a session with the service: fails when no Secret Service answers on the session bus.
  [[nodiscard]] Result<void, Error> probe() override;
  [[nodiscard]] Result<std::optional<SecretBytes>, Error> lookup() override;
  [[nodiscard]] Result<void, Error> store(const SecretBytes& key) override;

 private:
  struct Schema;
  std::string m_identifier;
  std::unique_ptr<Schema> m_schema;
};

}  // namespace vimo::shell::gtk
