#include "app/passkey/verification.h"

namespace vimo::passkey {

Wanted wanted_verification(const std::optional<std::string>& value) {
  if (value == "discouraged") return Wanted::Discouraged;
  if (value == "required") return Wanted::Required;
  return Wanted::Preferred;
}

CeremonyPrompt::CeremonyPrompt(Wanted wanted, std::shared_ptr<shell::UserVerifier> verifier,
                               std::shared_ptr<UserPresence> confirmation)
    : m_wanted(wanted), m_verifier(std::move(verifier)), m_confirmation(std::move(confirmation)) {}

Presence CeremonyPrompt::confirm() {
  if (m_invalidated) return Presence::Cancelled;
  if (m_wanted != Wanted::Discouraged && m_verifier) {
    switch (m_verifier->verify()) {
      case shell::Verification::Verified:
        // A cancel that came as the user finished still ends the ceremony.
        return m_invalidated ? Presence::Cancelled : Presence::Verified;
      case shell::Verification::Refused:
        return m_invalidated ? Presence::Cancelled : Presence::Declined;
      case shell::Verification::Unavailable:
        break;
    }
  }
  if (m_wanted == Wanted::Required) {
    return m_invalidated ? Presence::Cancelled : Presence::Unverifiable;
  }
  return m_confirmation->confirm();
}

void CeremonyPrompt::invalidate() {
  m_invalidated = true;
  if (m_verifier) m_verifier->invalidate();
  m_confirmation->invalidate();
}

}  // namespace vimo::passkey
