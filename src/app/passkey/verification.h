#pragma once

// Whether a ceremony verifies the user, after the request's `userVerification`, and the prompt
// that follows from it.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/passkey/keystore.h"
#include "shell/user_verifier.h"

namespace vimo::passkey {

enum class Wanted { Discouraged, Preferred, Required };

// The request's value; absent or unknown is "preferred", as a browser reads it.
[[nodiscard]] Wanted wanted_verification(const std::optional<std::string>& value);

// The user step of one ceremony. The app's own dialog comes first, always: it names the site and
// what is about to happen, which no verification prompt of the desktop does, and a ceremony
// never ends without the user's act in it. After Continue, unless the request is "discouraged",
// the desktop verifies the user; when it cannot (nothing there, or it would not ask them),
// "preferred" ends confirmed only and "required" Unverifiable. "required" that nothing can verify
// now is Unverifiable before the dialog. A verification the user cancels or fails is Declined.
class CeremonyPrompt final : public UserPresence {
 public:
  // `verifier` may be none: nothing on this desktop verifies users.
  CeremonyPrompt(Wanted wanted, std::shared_ptr<shell::UserVerifier> verifier,
                 std::shared_ptr<UserPresence> confirmation);

  [[nodiscard]] Presence confirm() override;
  void invalidate() override;

 private:
  Wanted m_wanted;
  std::shared_ptr<shell::UserVerifier> m_verifier;
  std::shared_ptr<UserPresence> m_confirmation;
  std::atomic<bool> m_invalidated = false;
};

}  // namespace vimo::passkey
