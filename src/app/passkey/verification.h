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

// The user step of one ceremony. "discouraged" asks for confirmation only. Otherwise the desktop
// verifies the user, which stands for confirmation too; when nothing can verify them,
// "preferred" asks for confirmation and "required" is answered Unverifiable. A verification the
// user cancels or fails is Declined: the ceremony ends without asking again.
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
