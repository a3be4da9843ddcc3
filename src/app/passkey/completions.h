#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/passkey/bytes.h"
#include "app/passkey/encodings.h"
#include "app/passkey/failure.h"
#include "app/passkey/keystore.h"
#include "app/passkey/store.h"
#include "base/result.h"

namespace vimo::passkey {

// What a registration carries from the request to its completion.
struct Registration {
  std::string rp_id;
  Bytes client_data;
  std::string user_handle;  // the decoded user id written again in base64url
  std::string user_name;
  std::string display_name;
  CredProps cred_props = CredProps::NotAsked;
};

// What a sign-in needs once an account is chosen.
struct SignInPlan {
  std::string rp_id;
  Bytes client_data;
  std::vector<Passkey> candidates;  // newest first
};

// Seconds since 1970-01-01 UTC from the system clock, 0 before that moment.
[[nodiscard]] std::uint64_t unix_seconds_now();

// Turns a finished create worker into the page's answer, which the caller sends. The credential
// is stored first: the page learns of it only once it is on disk, and never when the ceremony is
// no longer current (`is_current` is asked on the main thread, where cancels happen too).
[[nodiscard]] std::string finish_create(
    const Registration& registration, const std::filesystem::path& store_path,
    Result<Made, Failure> made, const std::function<bool()>& is_current,
    const std::function<std::uint64_t()>& now_seconds = unix_seconds_now);

// Turns a finished sign-in worker into the page's answer.
[[nodiscard]] std::string finish_sign_in(const SignInPlan& plan, const Passkey& chosen,
                                         Result<Signed, Failure> signed_in);

}  // namespace vimo::passkey
