/*
 * Exercises the passkey keystore against an in-memory wrapping store and a scripted user step, so
 * the tests need neither a desktop service nor a person. make_key gives a public point and a blob
 * sealed under the wrapping key; sign_with_key opens that blob, asks for presence and then signs,
 * and the exact stderr line tells which step failed. create_worker and sign_in_worker build on
 * these and also report whether the user was verified. The OffMain tests check the split between
 * worker and main thread, with an executor that runs nothing until run_until_idle.
 */
#include "app/passkey/keystore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "app/passkey/encodings.h"
#include "fakes.h"
#include "manual_executor.h"

namespace vimo::passkey {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::MemoryWrappingStore;
using testing::ScriptedPresence;

// Verifies with the public key as a relying party gets it: the SubjectPublicKeyInfo.
bool verifies(const Bytes& point, const Bytes& message, const Bytes& signature) {
  const Bytes spki = subject_public_key_info(point);
  // d2i_PUBKEY moves the pointer it is given past what it parsed, so it gets this copy; spki must
  // stay alive until the call returns.
  const unsigned char* in = spki.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &in, static_cast<long>(spki.size()));
  if (key == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Both calls are compared with 1 because OpenSSL reports a mismatch as 0 and some errors as
  // negative values, which would count as true in a plain test.
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                                   message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// Turns each pair of digits into one byte, so "0476" gives 0x04, 0x76. An odd last digit is
// dropped, empty input gives no bytes, and a pair that does not start with a hex digit makes
// std::stoi throw.
Bytes hex_bytes(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

class KeystoreTest : public ::testing::Test {
 protected:
  // Declared before m_keystore, which is built from it. The tests change its fields and read its
  // counters to steer and observe the keystore.
  MemoryWrappingStore m_wrapping;
  Keystore m_keystore{m_wrapping};
  Bytes m_message = bytes_of("message to sign");
};

// The first answer sticks: the store becomes reachable again between the calls, yet the second
// call still says no, without a second probe or a second line.
TEST_F(KeystoreTest, AvailabilityIsProbedOnce) {
  m_wrapping.is_reachable = false;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(m_keystore.available());
  m_wrapping.is_reachable = true;
  EXPECT_FALSE(m_keystore.available());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Vimo] Passkey access control failed: 3\n");
  EXPECT_EQ(m_wrapping.probes, 1);
}

TEST_F(KeystoreTest, MadeKeySignsAfterPresenceAndVerifies) {
  auto key = m_keystore.make_key();
  ASSERT_TRUE(key);
  // An uncompressed EC point: the 0x04 prefix, then two 32-byte coordinates, 1 + 32 + 32 = 65.
  ASSERT_EQ(key->public_key.size(), 65u);
  EXPECT_EQ(key->public_key[0], 0x04);

  ScriptedPresence presence;
  auto signature = m_keystore.sign_with_key(key->key_blob, presence, m_message);
  ASSERT_TRUE(signature);
  EXPECT_EQ(presence.asked, 1);
  EXPECT_EQ((*signature)[0], 0x30);  // DER SEQUENCE of r and s
  EXPECT_TRUE(verifies(key->public_key, m_message, *signature));
  // The negative check shows that verifies can fail, so the positive one above means something.
  EXPECT_FALSE(verifies(key->public_key, bytes_of("another message"), *signature));
}

// A blob sealed by an earlier build, whose key code was OpenSSL's (EC key as SEC1 DER, sealed
// with AES-256-GCM): stores made then must still sign.
TEST_F(KeystoreTest, OpensABlobTheStoreAlreadyHolds) {
  const std::uint8_t wrapping[] = {0x45, 0xa2, 0x35, 0x83, 0xe4, 0xf8, 0x8a, 0x60, 0x61, 0x05, 0xe6,
                                   0x15, 0xd2, 0xcc, 0x6b, 0x16, 0x28, 0xfc, 0x53, 0x76, 0x66, 0xe2,
                                   0x77, 0x1a, 0x91, 0x38, 0xf7, 0xb2, 0x03, 0x3e, 0x9a, 0x96};
  const Bytes point = hex_bytes(
      "0404766320e3831473bf66e80c02b1359ac6f1b5dfdb66fcec89d9ce73b3de3a80a01def1cafa17abcc59147dd1c"
      "84a481a31b0a2e0613f598014801c292a59c03");
  const Bytes blob = hex_bytes(
      "01f64b7ece1f375f17de3a02faf0a11e8701e2dbf3bef8365b4ae5d9074a37315205e72a4390a32a2838fbf3fa9d"
      "e88a0cccbbb590d18b2fe7f1fbe5488ff0bc697064461aa94e52d51219"
      "d7df2d2eea4c00552ff810be0fc9a0aeb402e0a32ed7630e856588dea7e13a0fa7658af6f931517b4c46f55348d1"
      "66abc1ec7408929e5b5696f4fef24a25bf4d360992b949f9c5d5c790a0");
  // The wrapping key has to be in place before signing, since no make_key runs here to create one.
  // The blob then opens only if the sealed layout and the key encoding are still understood; a
  // change to either breaks this test and the stores users already have.
  ASSERT_TRUE(m_wrapping.store(SecretBytes(wrapping, sizeof wrapping)));
  ScriptedPresence presence;
  auto signature = m_keystore.sign_with_key(blob, presence, m_message);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(verifies(point, m_message, *signature));
}

TEST_F(KeystoreTest, WrappingKeyIsCreatedOnceAndReused) {
  auto first = m_keystore.make_key();
  auto second = m_keystore.make_key();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(m_wrapping.stores, 1);
  EXPECT_NE(first->key_blob, second->key_blob);
  // Signing with the first blob after the second key was made shows that the later make_key did
  // not replace the wrapping key, which would leave older blobs unopenable.
  ScriptedPresence presence;
  EXPECT_TRUE(m_keystore.sign_with_key(first->key_blob, presence, m_message));
}

TEST_F(KeystoreTest, BlobsThatDoNotOpenFailAtRebuildWithoutAPrompt) {
  auto key = m_keystore.make_key();
  ASSERT_TRUE(key);

  // A second keystore with its own wrapping key makes the first case fail for a wrong key (-5).
  // Without the make_key call it would have no wrapping key at all, which is reported as -4, as
  // the end of this test shows.
  MemoryWrappingStore other_wrapping;
  Keystore other{other_wrapping};
  ASSERT_TRUE(other.make_key());  // gives `other` a wrapping key of its own
  Bytes tampered = key->key_blob;
  // Flipping a single bit is enough: sealing is authenticated, so the blob is refused instead of
  // opening to a different key.
  tampered[20] ^= 1;
  Bytes truncated(key->key_blob.begin(), key->key_blob.begin() + 28);

  struct Case {
    const char* name;
    // A reference, so that one row can run against the other keystore while the rest use the
    // fixture's.
    Keystore& keystore;
    Bytes blob;
  };
  const Case cases[] = {
      {"sealed under another wrapping key", other, key->key_blob},
      {"tampered", m_keystore, tampered},
      {"truncated", m_keystore, truncated},
      {"empty", m_keystore, Bytes{}},
  };
  for (const auto& c : cases) {
    ScriptedPresence presence;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(c.keystore.sign_with_key(c.blob, presence, m_message)) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Vimo] Passkey key rebuild failed: -5\n")
        << c.name;
    // A blob that cannot be opened must not bother the user: the rebuild comes before the presence
    // step.
    EXPECT_EQ(presence.asked, 0) << c.name;
  }

  // With the wrapping key gone, even the intact blob fails, and with its own code, so a lost
  // wrapping key can be told from a bad blob.
  m_wrapping.forget();
  ScriptedPresence presence;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(m_keystore.sign_with_key(key->key_blob, presence, m_message));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Vimo] Passkey key rebuild failed: -4\n");
}

TEST_F(KeystoreTest, RefusedPresenceFailsTheSignature) {
  auto key = m_keystore.make_key();
  ASSERT_TRUE(key);
  struct Case {
    Presence answer;
    const char* line;
  };
  // Each refusal keeps its own code. The lines speak of the signature, not of the key rebuild,
  // because the blob has already been opened when the user is asked.
  const Case cases[] = {
      {Presence::Declined, "[Vimo] Passkey signature failed: -2\n"},
      {Presence::Cancelled, "[Vimo] Passkey signature failed: -3\n"},
      {Presence::Unverifiable, "[Vimo] Passkey signature failed: -6\n"},
  };
  for (const auto& c : cases) {
    ScriptedPresence presence({c.answer});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(m_keystore.sign_with_key(key->key_blob, presence, m_message));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
  }
}

TEST_F(KeystoreTest, SecretStoreErrorsAreReportedWithTheirCode) {
  m_wrapping.lookup_error = 7;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(m_keystore.make_key());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Vimo] Passkey access control failed: 7\n");
  ScriptedPresence presence;
  ::testing::internal::CaptureStderr();
  // The blob is filler that could not open anyway. The line carries the store's 7 and not the -5
  // of a bad blob, so the lookup error is what gets reported.
  EXPECT_FALSE(m_keystore.sign_with_key(Bytes(64, 1), presence, m_message));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Vimo] Passkey key rebuild failed: 7\n");
}

TEST_F(KeystoreTest, CreateWorkerAsksOnceAndMakesDistinctCredentials) {
  auto presence = std::make_shared<ScriptedPresence>();
  auto first = create_worker(m_keystore, bytes_of("client data"), presence);
  auto second = create_worker(m_keystore, bytes_of("client data"), presence);
  ASSERT_TRUE(first && second);
  // One prompt for each create, two in all; the sign-in further down asks through the same object.
  EXPECT_EQ(presence->asked, 2);
  EXPECT_EQ(first->credential_id.size(), 16u);
  EXPECT_NE(first->credential_id, second->credential_id);
  EXPECT_NE(first->key_blob, second->key_blob);

  const Bytes client_data = bytes_of("client data");
  auto signed_in =
      sign_in_worker(m_keystore, first->key_blob, "example.com", client_data, presence);
  ASSERT_TRUE(signed_in);
  // The signed bytes are rebuilt here from the same inputs, so the check fails if the worker signs
  // another relying party, other client data or a set user-verified flag. The default script
  // confirms without verifying, hence false.
  EXPECT_TRUE(verifies(first->public_key, assertion_message("example.com", client_data, false),
                       signed_in->signature));
}

// UV is claimed exactly when the prompt verified the user, and a sign-in signs the flags it
// reports.
TEST_F(KeystoreTest, WorkersReportAndSignWhetherTheUserWasVerified) {
  const Bytes client_data = bytes_of("client data");
  for (const Presence answer : {Presence::Confirmed, Presence::Verified}) {
    const bool verified = answer == Presence::Verified;
    // Two answers are scripted because the create and the sign-in each use up one; the count of 2
    // at the end of the loop confirms it.
    auto presence = std::make_shared<ScriptedPresence>(std::deque<Presence>{answer, answer});
    auto made = create_worker(m_keystore, client_data, presence);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->user_verified, verified);
    auto signed_in =
        sign_in_worker(m_keystore, made->key_blob, "example.com", client_data, presence);
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(signed_in->user_verified, verified);
    EXPECT_TRUE(verifies(made->public_key, assertion_message("example.com", client_data, verified),
                         signed_in->signature));
    EXPECT_EQ(presence->asked, 2);
  }
}

// A refused user step comes before any key: not even the wrapping key is made.
TEST_F(KeystoreTest, RefusedCreateMakesNothing) {
  struct Case {
    Presence answer;
    const char* line;
  };
  const Case cases[] = {
      {Presence::Cancelled, "[Vimo] Passkey signature failed: -3\n"},
      {Presence::Unverifiable, "[Vimo] Passkey signature failed: -6\n"},
  };
  for (const auto& c : cases) {
    auto presence = std::make_shared<ScriptedPresence>(std::deque<Presence>{c.answer});
    ::testing::internal::CaptureStderr();
    auto made = create_worker(m_keystore, bytes_of("client data"), presence);
    // The capture is ended before the ASSERT below, which returns from the test on failure.
    // GoogleTest allows one stderr capture at a time, so one left open would break the next test
    // that starts its own.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), Failure::NotAllowed);
    // Checked against the fixture's shared store, so the count has to stay 0 over all the cases.
    EXPECT_EQ(m_wrapping.stores, 0);
  }
  auto presence = std::make_shared<ScriptedPresence>();
  // Once invalidated, a presence object makes the create fail even though no refusal was scripted.
  presence->invalidate();
  EXPECT_FALSE(create_worker(m_keystore, bytes_of("client data"), presence));
}

TEST(OffMain, RunsWorkOnAWorkerAndTheCompletionOnTheMainThread) {
  vimo::testing::ManualExecutor executor;
  std::vector<std::string> order;
  auto owned = std::make_unique<int>(42);  // completions may own move-only values
  off_main(
      executor,
      [&] {
        order.push_back("work");
        return 7;
      },
      [&, owned = std::move(owned)](int result) {
        order.push_back("completion " + std::to_string(result + *owned));
      });
  // Nothing may run inside the off_main call itself; so far it has only queued one long task.
  EXPECT_THAT(order, IsEmpty());
  EXPECT_EQ(executor.spawned_long(), 1u);
  executor.run_until_idle();
  EXPECT_EQ(order, (std::vector<std::string>{"work", "completion 49"}));
}

TEST(OffMain, TheWorkAndTheCompletionAreReleasedOnTheMainThread) {
  vimo::testing::ManualExecutor executor;
  // Records on which side of the split it was destroyed.
  struct Probe {
    Probe(std::string n, Executor& e, std::vector<std::string>& r)
        : name(std::move(n)), executor(e), released(r) {}
    // Copying is deleted so that each probe is destroyed, and recorded, exactly once.
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    std::string name;
    Executor& executor;
    std::vector<std::string>& released;
    ~Probe() { released.push_back(name + (executor.on_main_thread() ? " main" : " worker")); }
  };
  // Declared before the probes, which write to it from their destructors and so need it to outlive
  // them.
  std::vector<std::string> released;
  bool worked_off_main = false;
  auto prompt = std::make_shared<Probe>("prompt", executor, released);
  auto reply = std::make_shared<Probe>("reply", executor, released);
  off_main(
      executor,
      [&, prompt] {
        worked_off_main = !executor.on_main_thread();
        return 1;
      },
      [reply](int) {});
  // Dropping the local owners leaves the two closures as the last ones, so each probe records
  // where its closure was released. Without the resets the probes would live until the test ends
  // and released would still be empty at the check.
  prompt.reset();
  reply.reset();
  executor.run_until_idle();
  EXPECT_TRUE(worked_off_main);
  // The work runs on the worker, yet what it captured must be freed on the main thread. The order
  // of the two releases is left open.
  EXPECT_THAT(released, ::testing::UnorderedElementsAre("prompt main", "reply main"));
}

}  // namespace
}  // namespace vimo::passkey
