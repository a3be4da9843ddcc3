#include "app/passkey/keystore.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>

#include "base/log.h"

namespace vimo::passkey {
namespace {

constexpr std::size_t kWrappingKeySize = 32;  // AES-256
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::uint8_t kBlobVersion = 1;
constexpr std::size_t kCredentialIdSize = 16;
// Binds a blob to its purpose, so no other AES-GCM text under the same key passes for a key.
constexpr std::string_view kBlobContext = "vimo passkey private key";

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestFree>;

void report(std::string_view step, long code) {
  std::string line = "Passkey ";
  line.append(step).append(" failed: ").append(std::to_string(code));
  log_line(line);
}

// The code of the OpenSSL failure just seen; the queue is cleared so it cannot leak into the
// report of a later call on this thread.
long openssl_code() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  return code != 0 ? static_cast<long>(code) : kNoLibraryCode;
}

Pkey generate_p256() {
  return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

std::optional<Bytes> public_point(EVP_PKEY* key) {
  unsigned char* encoded = nullptr;
  const size_t size = EVP_PKEY_get1_encoded_public_key(key, &encoded);
  if (size == 0 || encoded == nullptr) return std::nullopt;
  Bytes point(encoded, encoded + size);
  OPENSSL_free(encoded);
  return point;
}

std::optional<SecretBytes> private_der(EVP_PKEY* key) {
  const int size = i2d_PrivateKey(key, nullptr);
  if (size <= 0) return std::nullopt;
  SecretBytes der(static_cast<std::size_t>(size));
  unsigned char* out = der.data();
  if (i2d_PrivateKey(key, &out) != size) return std::nullopt;
  return der;
}

// blob = version, nonce, ciphertext, tag; the version and the context are authenticated too.
std::optional<Bytes> seal(const SecretBytes& wrapping, const SecretBytes& plain) {
  Bytes blob(1 + kNonceSize + plain.size() + kTagSize);
  blob[0] = kBlobVersion;
  std::uint8_t* nonce = blob.data() + 1;
  std::uint8_t* cipher = nonce + kNonceSize;
  std::uint8_t* tag = cipher + plain.size();
  if (RAND_bytes(nonce, kNonceSize) != 1) return std::nullopt;

  CipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, wrapping.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(kBlobContext.data()),
                        static_cast<int>(kBlobContext.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, blob.data(), 1) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher, &length, plain.data(), static_cast<int>(plain.size())) !=
          1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) {
    return std::nullopt;
  }
  return blob;
}

std::optional<SecretBytes> open_blob(const SecretBytes& wrapping, const Bytes& blob) {
  if (blob.size() <= 1 + kNonceSize + kTagSize || blob[0] != kBlobVersion) return std::nullopt;
  const std::uint8_t* nonce = blob.data() + 1;
  const std::uint8_t* cipher = nonce + kNonceSize;
  const std::size_t cipher_size = blob.size() - 1 - kNonceSize - kTagSize;
  Bytes tag(cipher + cipher_size, cipher + cipher_size + kTagSize);

  SecretBytes plain(cipher_size);
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, wrapping.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(kBlobContext.data()),
                        static_cast<int>(kBlobContext.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, blob.data(), 1) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.data(), &length, cipher, static_cast<int>(cipher_size)) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &length) != 1) {
    return std::nullopt;  // `plain` is wiped on the way out
  }
  return plain;
}

std::optional<Bytes> sign_digest(EVP_PKEY* key, const Bytes& message) {
  DigestContext ctx(EVP_MD_CTX_new());
  size_t size = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, message.data(), message.size()) != 1) {
    return std::nullopt;
  }
  Bytes signature(size);
  if (EVP_DigestSign(ctx.get(), signature.data(), &size, message.data(), message.size()) != 1) {
    return std::nullopt;
  }
  signature.resize(size);
  return signature;
}

}  // namespace

bool Keystore::available() {
  std::call_once(m_probe, [this] {
    auto answered = m_wrapping.probe();
    if (!answered) report("access control", answered.error().code);
    m_available = answered.has_value();
  });
  return m_available;
}

std::optional<SecretBytes> Keystore::wrapping_key_creating() {
  // Two workers of this process must not both create a key; the second uses the first's.
  std::lock_guard lock(m_creating);
  auto found = m_wrapping.lookup();
  if (!found) {
    report("access control", found.error().code);
    return std::nullopt;
  }
  if (*found && (*found)->size() == kWrappingKeySize) return std::move(**found);

  SecretBytes fresh(kWrappingKeySize);
  if (RAND_priv_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
    report("access control", openssl_code());
    return std::nullopt;
  }
  if (auto stored = m_wrapping.store(fresh); !stored) {
    report("access control", stored.error().code);
    return std::nullopt;
  }
  return fresh;
}

std::optional<Keystore::NewKey> Keystore::make_key() {
  auto wrapping = wrapping_key_creating();
  if (!wrapping) return std::nullopt;

  Pkey key = generate_p256();
  if (!key) {
    report("key creation", openssl_code());
    return std::nullopt;
  }
  auto point = public_point(key.get());
  if (!point) {
    report("public key export", openssl_code());
    return std::nullopt;
  }
  auto der = private_der(key.get());
  auto blob = der ? seal(*wrapping, *der) : std::nullopt;
  if (!blob) {
    report("key creation", openssl_code());
    return std::nullopt;
  }
  return NewKey{std::move(*point), std::move(*blob)};
}

std::optional<Bytes> Keystore::sign_with_key(const Bytes& blob, UserPresence& presence,
                                             const Bytes& message) {
  Pkey key;
  {
    auto wrapping = m_wrapping.lookup();
    if (!wrapping) {
      report("key rebuild", wrapping.error().code);
      return std::nullopt;
    }
    if (!*wrapping) {
      report("key rebuild", kNoWrappingKey);
      return std::nullopt;
    }
    auto der = (*wrapping)->size() == kWrappingKeySize ? open_blob(**wrapping, blob) : std::nullopt;
    if (!der) {
      ERR_clear_error();
      report("key rebuild", kBlobDoesNotOpen);
      return std::nullopt;
    }
    const unsigned char* in = der->data();
    key.reset(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &in, static_cast<long>(der->size())));
    if (!key) {
      report("key rebuild", openssl_code());
      return std::nullopt;
    }
  }  // the wrapping key and the key's encoding are wiped here, before anyone is asked

  switch (presence.confirm()) {
    case Presence::Confirmed:
      break;
    case Presence::Declined:
      report("signature", kDeclined);
      return std::nullopt;
    case Presence::Cancelled:
      report("signature", kCancelled);
      return std::nullopt;
  }
  auto signature = sign_digest(key.get(), message);
  if (!signature) report("signature", openssl_code());
  return signature;
}

Result<Made, Failure> create_worker(Keystore& keystore, const Bytes& client_data,
                                    const std::shared_ptr<UserPresence>& presence) {
  auto key = keystore.make_key();
  if (!key) return fail(Failure::NotAllowed);
  // The user is asked here; the signature itself is not needed.
  if (!keystore.sign_with_key(key->key_blob, *presence, client_data)) {
    return fail(Failure::NotAllowed);
  }
  Bytes credential_id(kCredentialIdSize);
  if (RAND_bytes(credential_id.data(), static_cast<int>(credential_id.size())) != 1) {
    ERR_clear_error();
    return fail(Failure::NotAllowed);
  }
  return Made{std::move(credential_id), std::move(key->public_key), std::move(key->key_blob)};
}

Result<Bytes, Failure> sign_in_worker(Keystore& keystore, const Bytes& key_blob,
                                      const Bytes& message,
                                      const std::shared_ptr<UserPresence>& presence) {
  auto signature = keystore.sign_with_key(key_blob, *presence, message);
  if (!signature) return fail(Failure::NotAllowed);
  return std::move(*signature);
}

}  // namespace vimo::passkey
