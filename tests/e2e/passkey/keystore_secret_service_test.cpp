// The key store against a real Secret Service. run_keystore_checks.sh starts the buses: one with
// gnome-keyring unlocked for the WithSecretService cases, one with no service for the others.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "app/passkey/encodings.h"
#include "app/passkey/keystore.h"
#include "shell/gtk/secret_service_wrapping_store.h"

namespace vimo::passkey {
namespace {

constexpr const char* kIdentifier = "org.vimo.keystore-check";

class Approve final : public UserPresence {
 public:
  Presence confirm() override { return Presence::Confirmed; }
  void invalidate() override {}
};

// A wrapping key that never reaches the Secret Service: stands for the keyring of another
// machine or another user.
class OtherMachineWrapping final : public shell::WrappingKeyStore {
 public:
  Result<void, Error> probe() override { return {}; }
  Result<std::optional<SecretBytes>, Error> lookup() override {
    if (m_key.empty()) return std::optional<SecretBytes>{};
    return std::optional<SecretBytes>{SecretBytes(m_key.data(), m_key.size())};
  }
  Result<void, Error> store(const SecretBytes& key) override {
    m_key.assign(key.data(), key.data() + key.size());
    return {};
  }

 private:
  Bytes m_key;
};

bool verifies(const Bytes& point, const Bytes& message, const Bytes& signature) {
  const Bytes spki = subject_public_key_info(point);
  const unsigned char* in = spki.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &in, static_cast<long>(spki.size()));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok =
      key != nullptr && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) ==
          1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

TEST(WithSecretService, CreatesSignsAndVerifies) {
  shell::gtk::SecretServiceWrappingStore wrapping(kIdentifier);
  Keystore keystore(wrapping);
  ASSERT_TRUE(keystore.available());

  auto presence = std::make_shared<Approve>();
  auto made = create_worker(keystore, bytes_of("client data"), presence);
  ASSERT_TRUE(made);
  const Bytes client_data = bytes_of("client data");
  auto signed_in = sign_in_worker(keystore, made->key_blob, "example.com", client_data, presence);
  ASSERT_TRUE(signed_in);
  const Bytes message = assertion_message("example.com", client_data, false);
  EXPECT_TRUE(verifies(made->public_key, message, signed_in->signature));

  // The wrapping key is now in the keyring; a second store object (as in a later run of the
  // app) finds it and opens the same blob.
  shell::gtk::SecretServiceWrappingStore later(kIdentifier);
  auto found = later.lookup();
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->size(), 32u);
  Keystore later_keystore(later);
  EXPECT_TRUE(sign_in_worker(later_keystore, made->key_blob, "example.com", client_data, presence));
}

TEST(WithSecretService, BlobSealedUnderAnotherWrappingKeyFailsAtRebuild) {
  OtherMachineWrapping other_wrapping;
  Keystore other(other_wrapping);
  auto foreign = other.make_key();
  ASSERT_TRUE(foreign);

  shell::gtk::SecretServiceWrappingStore wrapping(kIdentifier);
  Keystore keystore(wrapping);
  ASSERT_TRUE(keystore.make_key());  // the keyring holds a wrapping key of its own
  ::testing::internal::CaptureStderr();
  auto signature = sign_in_worker(keystore, foreign->key_blob, "example.com",
                                  bytes_of("client data"), std::make_shared<Approve>());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Vimo] Passkey key rebuild failed: -5\n");
  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error(), Failure::NotAllowed);
}

// Runs on a bus of its own, since it leaves the keyring locked.
TEST(LockedSecretService, AnUnreadableKeyIsNeverReplaced) {
  shell::gtk::SecretServiceWrappingStore wrapping(kIdentifier);
  Keystore keystore(wrapping);
  auto made = keystore.make_key();
  ASSERT_TRUE(made);
  ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets "
                        "--object-path /org/freedesktop/secrets "
                        "--method org.freedesktop.Secret.Service.Lock "
                        "\"[objectpath '/org/freedesktop/secrets/collection/login']\" >/dev/null"),
            0);
  // Nobody can answer the unlock prompt here, so the key stays unreadable.
  EXPECT_FALSE(wrapping.lookup());
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(keystore.make_key());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::MatchesRegex("\\[Vimo\\] Passkey access control failed: -?[0-9]+\n"));
  auto items = std::system(
      "test \"$(secret-tool search --all purpose passkey-wrapping-key "
      "2>/dev/null | grep -c '^label')\" = 1");
  EXPECT_EQ(items, 0) << "exactly one wrapping key item, still the first";
}

TEST(WithoutSecretService, IsNotAvailableAndSaysSoOnce) {
  shell::gtk::SecretServiceWrappingStore wrapping(kIdentifier);
  Keystore keystore(wrapping);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(keystore.available());
  EXPECT_FALSE(keystore.available());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::MatchesRegex("\\[Vimo\\] Passkey access control failed: -?[0-9]+\n"));
}

}  // namespace
}  // namespace vimo::passkey
