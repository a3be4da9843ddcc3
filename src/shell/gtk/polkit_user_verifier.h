#pragma once

#include <gio/gio.h>

#include <chrono>
#include <string>

#include "shell/gtk/glib_ptr.h"
#include "shell/user_verifier.h"

namespace vimo::shell::gtk {

// The user's own password through polkit's authentication agent (the desktop's password prompt
// on GNOME and KDE): the action `{app identifier}.passkey`, installed with the program, asks
// `auth_self` every time and keeps no authorization. Without a system bus, polkitd, the installed
// action or a registered agent, or where polkit lets the user through without asking (root, a
// local rule that says yes), the answer is Unavailable: only a password the user just typed
// verifies them.
class PolkitUserVerifier final : public UserVerifier {
 public:
  // A prompt nobody answers in this time is taken as refused, so no worker waits for ever.
  static constexpr std::chrono::minutes kLongestWait{15};
  // polkitd answers every question that shows nothing at once; one that hangs this long ends the
  // verification as a refusal.
  static constexpr std::chrono::seconds kLongestQuietWait{30};

  explicit PolkitUserVerifier(std::string action_id);

  [[nodiscard]] bool ready() override;
  [[nodiscard]] Verification verify() override;
  void invalidate() override;

 private:
  std::string m_action_id;
  GObjectPtr<GCancellable> m_cancellable;  // cancelled from any thread
};

}  // namespace vimo::shell::gtk
