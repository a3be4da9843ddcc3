#pragma once

// The key store port: where the passkeys' wrapping key lives.
#include <optional>
#include <string>

#include "base/result.h"
#include "base/secret/secret_bytes.h"

namespace vimo::shell {

// A secret store that only this user's session can open (the Secret Service on a desktop). A key
// blob is useless without the key it keeps. Implementations block and are called from worker
// threads, except probe(), which must answer without prompting.
class WrappingKeyStore {
 public:
  struct Error {
    long code = 0;
    std::string message;
  };

  virtual ~WrappingKeyStore() = default;

  // Succeeds when the secret store answers at all.
  [[nodiscard]] virtual Result<void, Error> probe() = 0;
  // The stored wrapping key, or none when none has been stored yet.
  [[nodiscard]] virtual Result<std::optional<SecretBytes>, Error> lookup() = 0;
  // Stores `key` as the wrapping key.
  [[nodiscard]] virtual Result<void, Error> store(const SecretBytes& key) = 0;
};

}  // namespace vimo::shell
