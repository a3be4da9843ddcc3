/*
 * Runs the user step of a ceremony as a chain: an early check, the app's dialog, then verification
 * by the desktop. Confirm blocks in those steps while invalidate may come from elsewhere; the
 * atomic flag joins the two.
 */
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
  // A cancel that came as the user finished a step still ends the ceremony.
  const auto unless_cancelled = [this](Presence presence) {
    return m_invalidated ? Presence::Cancelled : presence;
  };
  if (m_invalidated) return Presence::Cancelled;
  const bool verifies = m_wanted != Wanted::Discouraged && m_verifier;
  // `verifies` is tested first, so ready() is not called on an absent verifier.
  if (m_wanted == Wanted::Required && !(verifies && m_verifier->ready())) {
    return unless_cancelled(Presence::Unverifiable);
  }
  const Presence confirmed = m_confirmation->confirm();
  if (confirmed != Presence::Confirmed || !verifies) return unless_cancelled(confirmed);
  switch (m_verifier->verify()) {
    case shell::Verification::Verified:
      return unless_cancelled(Presence::Verified);
    case shell::Verification::Refused:
      return unless_cancelled(Presence::Declined);
    // Nothing could verify the user: "preferred" falls back to the Confirmed already given in the
    // dialog, "required" ends Unverifiable.
    case shell::Verification::Unavailable:
      break;
  }
  return unless_cancelled(m_wanted == Wanted::Required ? Presence::Unverifiable
                                                       : Presence::Confirmed);
}

void CeremonyPrompt::invalidate() {
  // Set before the steps are told to end, so a confirm() they wake already sees the flag and
  // returns Cancelled.
  m_invalidated = true;
  if (m_verifier) m_verifier->invalidate();
  m_confirmation->invalidate();
}

}  // namespace vimo::passkey
