/*
 * Turns the outcome of a passkey worker into the JSON text that answers the page. A registration
 * passes its checks, has its reply built and is then written to the store, and the reply is handed
 * back only if that write succeeded. A sign-in stores nothing and only assembles its reply from
 * the plan, the chosen passkey and the signature. Failures come back as error replies in the same
 * string form, so callers send whatever they get.
 */
#include "app/passkey/completions.h"

#include <chrono>

#include "app/passkey/base64.h"
#include "base/log.h"

namespace vimo::passkey {

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::string finish_create(const Registration& registration, const std::filesystem::path& store_path,
                          Result<Made, Failure> made, const std::function<bool()>& is_current,
                          const std::function<std::uint64_t()>& now_seconds) {
  if (!made) return error_reply(made.error());
  // A cancelled ceremony keeps nothing: the new key is simply dropped with its blob.
  if (!is_current()) return error_reply(Failure::NotAllowed);
  const std::uint64_t created = now_seconds();
  const Bytes& point = made->public_key;
  // Requires an uncompressed point: the byte 0x04, then 32 bytes each of x and y. The encoders
  // called below cut it at fixed offsets without checking, so a shorter one must not get past
  // here.
  if (point.size() != 65 || point[0] != 0x04) return error_reply(Failure::NotAllowed);

  const Bytes auth_data =
      registration_auth_data(registration.rp_id, made->credential_id, point, made->user_verified);
  const std::string credential_id = encode_base64url(made->credential_id);
  // Built before the store is touched but returned only at the end; the error returns below
  // discard it.
  std::string reply = create_reply(CreateReplyParts{
      .credential_id = credential_id,
      .attestation_object = attestation_object(auth_data),
      .auth_data = auth_data,
      .client_data = registration.client_data,
      .public_key_info = subject_public_key_info(point),
      .cred_props = registration.cred_props,
  });

  Passkey passkey{
      .id = credential_id,
      .rp_id = registration.rp_id,
      .user_handle = registration.user_handle,
      .user_name = registration.user_name,
      .display_name = registration.display_name,
      .key = encode_base64(made->key_blob),
      .created = created,
  };
  // Read afresh: the file may have changed while the user was asked.
  auto store = load_store(store_path);
  // A store that cannot be loaded ends the registration before anything is saved, so the file is
  // not replaced by one holding just the new passkey.
  if (!store) return error_reply(Failure::NotAllowed);
  store->upsert(std::move(passkey));
  if (auto saved = save_store(store_path, *store); !saved) {
    log_line("Failed to save a passkey: " + saved.error().message());
    return error_reply(Failure::NotAllowed);
  }
  return reply;
}

// The authenticator data is rebuilt here, not carried over from signing. `rp_id` and
// `user_verified` must therefore be the values that were signed, or the signature will not match
// the data sent beside it.
std::string finish_sign_in(const SignInPlan& plan, const Passkey& chosen,
                           Result<Signed, Failure> signed_in) {
  if (!signed_in) return error_reply(signed_in.error());
  return get_reply(GetReplyParts{
      .credential_id = chosen.id,
      .auth_data = assertion_auth_data(plan.rp_id, signed_in->user_verified),
      .client_data = plan.client_data,
      .signature = std::move(signed_in->signature),
      .user_handle = chosen.user_handle,
  });
}

}  // namespace vimo::passkey
