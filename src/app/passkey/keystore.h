#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/passkey/bytes.h"
#include "app/passkey/failure.h"
#include "base/executor.h"
#include "base/result.h"
#include "base/secret/secret_bytes.h"
#include "shell/wrapping_key_store.h"

namespace vimo::passkey {

// How the user step of a ceremony ended. Verified: the desktop verified the user (which shows
// presence too); Confirmed: the user only confirmed. Unverifiable: verification was required and
// nothing could verify the user.
enum class Presence { Confirmed, Verified, Declined, Cancelled, Unverifiable };

// One user-presence prompt, made for one create or sign-in with its reason text. The worker asks
// (and blocks until an answer); the main thread may invalidate it at any time, which closes a
// prompt that is showing and makes every later ask answer Cancelled.
class UserPresence {
 public:
  virtual ~UserPresence() = default;
  [[nodiscard]] virtual Presence confirm() = 0;
  virtual void invalidate() = 0;
};

// Makes the prompt of one ceremony, on the main thread, with the text that tells the user why
// they are asked; none when no prompt can be made (the request is then refused).
class UserPresenceSource {
 public:
  virtual ~UserPresenceSource() = default;
  [[nodiscard]] virtual std::shared_ptr<UserPresence> prompt(std::string reason) = 0;
};

// Codes in failure lines for failures that come with no code of the library that saw them.
enum KeystoreCode : long {
  kNoLibraryCode = -1,    // a library call failed without an error code of its own
  kDeclined = -2,         // the user answered no
  kCancelled = -3,        // the prompt was invalidated
  kNoWrappingKey = -4,    // the secret store holds no wrapping key
  kBlobDoesNotOpen = -5,  // malformed, or sealed under another wrapping key
  kUnverifiable = -6,     // verification was required, and nothing could verify the user
};

// What the create worker makes: the credential id (16 random bytes), the public key as the
// 65-byte uncompressed P-256 point, the key blob the store keeps, and whether the user was
// verified (not only present).
struct Made {
  Bytes credential_id;
  Bytes public_key;
  Bytes key_blob;
  bool user_verified = false;
};

// What the sign-in worker makes: the assertion signature, and whether the user was verified (the
// signed authenticator data says so).
struct Signed {
  Bytes signature;
  bool user_verified = false;
};

// P-256 keys whose private half exists outside a call only as a blob: the key sealed with
// AES-256-GCM (random nonce) under the wrapping key of the secret store. Without that wrapping
// key the blob rebuilds nothing. Failures write "[Vimo] Passkey {step} failed: {code}" and carry
// no detail; no secret is ever logged.
class Keystore {
 public:
  explicit Keystore(shell::WrappingKeyStore& wrapping) : m_wrapping(wrapping) {}

  // Whether keys can be made: the secret store answers. Probed on the first call only, which
  // writes the "access control" line when it fails; the answer holds for the life of this object
  // (one per process).
  [[nodiscard]] bool available();

  // Makes a key: its public point and its sealed blob. The wrapping key is created on first use.
  struct NewKey {
    Bytes public_key;
    Bytes key_blob;
  };
  [[nodiscard]] std::optional<NewKey> make_key();

  // Rebuilds the key of `blob`, asks `presence`, and signs `message` (ECDSA P-256 over SHA-256,
  // DER). The blob is opened before the prompt, so a blob that cannot be opened prompts nobody.
  [[nodiscard]] std::optional<Bytes> sign_with_key(const Bytes& blob, UserPresence& presence,
                                                   const Bytes& message);
  // The same with a message that depends on the prompt's answer: whether the user was verified.
  using MessageFor = std::function<Bytes(bool user_verified)>;
  [[nodiscard]] std::optional<Bytes> sign_with_key(const Bytes& blob, UserPresence& presence,
                                                   const MessageFor& message);

 private:
  [[nodiscard]] std::optional<SecretBytes> wrapping_key_creating();

  shell::WrappingKeyStore& m_wrapping;
  // Real cross-thread state: key operations run on workers, each may be the first to probe or to
  // find no key.
  std::once_flag m_probe;
  bool m_available = false;
  std::mutex m_creating;
};

// Makes a credential: asks the user first, so that a refusal makes no key; then a new key, and a
// signature over the client data, whose bytes are dropped. Runs on a worker thread.
[[nodiscard]] Result<Made, Failure> create_worker(Keystore& keystore, const Bytes& client_data,
                                                  const std::shared_ptr<UserPresence>& presence);

// Signs the assertion of `rp_id` over `client_data` with a stored blob; the signed authenticator
// data carries UV when the prompt verified the user. Runs on a worker thread.
[[nodiscard]] Result<Signed, Failure> sign_in_worker(Keystore& keystore, const Bytes& key_blob,
                                                     std::string_view rp_id,
                                                     const Bytes& client_data,
                                                     const std::shared_ptr<UserPresence>& presence);

// Runs `work` on a thread of its own (it may wait for the user for long, and must neither wait
// for a pooled worker nor hold one), then `completion` with its result on the main thread. Both
// are moved into the tasks, so they may own move-only values (a reply handle). The worker hands
// everything over with the result: the work (with its share of the prompt) and the completion are
// released on the main thread, where a prompt or a reply handle may be touched.
template <typename Work, typename Completion>
void off_main(Executor& executor, Work work, Completion completion) {
  struct Job {
    Work work;
    Completion completion;
  };
  using Outcome = std::invoke_result_t<Work&>;
  auto job = std::make_shared<Job>(Job{std::move(work), std::move(completion)});
  executor.spawn_long([&executor, job]() mutable {
    auto result = std::make_shared<Outcome>(job->work());
    // Moved, not copied: after this line the worker holds nothing of the job.
    executor.post([job = std::move(job), result]() mutable {
      job->completion(std::move(*result));
      job.reset();
    });
  });
}

}  // namespace vimo::passkey
