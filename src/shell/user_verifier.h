#pragma once

// The user verification port: a component of the desktop that makes sure the person at the
// keyboard is the user of the session (their own password), as a device passcode prompt does.
#include <memory>
#include <string>

namespace vimo::shell {

enum class Verification {
  Verified,     // the user proved who they are, asked for it just now
  Unavailable,  // nothing on this desktop can verify the user now (no agent, no service), or it
                // would let them through without asking
  Refused,      // the user cancelled, failed, or the check was invalidated
};

// One verification, made for one ceremony. ready() and verify() block (on a worker thread);
// invalidate() may come from the main thread at any time, ends a prompt that shows and makes
// every later answer Refused.
class UserVerifier {
 public:
  virtual ~UserVerifier() = default;
  // Whether verify() would ask the user now, found out without showing them anything.
  [[nodiscard]] virtual bool ready() = 0;
  [[nodiscard]] virtual Verification verify() = 0;
  virtual void invalidate() = 0;
};

}  // namespace vimo::shell
