#pragma once

// The native end of the passkey channel: reads each message of a page's passkey shim, decides
// whether a ceremony may start, keeps at most one running in the whole process, and carries a
// create or a get through its dialogs and its key operation to exactly one reply.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/passkey/keystore.h"
#include "app/ui_language/ui_language.h"
#include "base/executor.h"
#include "shell/user_verifier.h"
#include "shell/window.h"

namespace vimo::passkey {

// Where the one reply to a message goes; callable from any thread.
using ReplySink = std::function<void(std::string reply)>;

// Makes the user-presence prompt of one create or sign-in, shown in `window` with `reason`; none
// when there can be none.
using PresenceMaker = std::function<std::shared_ptr<UserPresence>(
    const std::shared_ptr<shell::Window>& window, std::string reason)>;

// Makes the desktop's verification of the user for one create, sign-in or availability answer;
// none when nothing on this desktop can verify users.
using VerifierMaker = std::function<std::shared_ptr<shell::UserVerifier>()>;

struct HandlerPorts {
  Executor& executor;
  shell::WrappingKeyStore& wrapping_keys;
  // The passkey store file, "passkeys.json" in the app's data folder.
  std::filesystem::path store_path;
  PresenceMaker presence;
  // None: no ceremony verifies the user; "required" is refused, others only confirm.
  VerifierMaker verifier = nullptr;
  std::function<UiLanguage()> language = ui_language;
  // When a passkey was saved, as the picker shows it.
  std::function<std::string(std::uint64_t unix_seconds)> date_text;
};

// One per process. Main thread only; replies may be sent from anywhere through their sinks.
class PasskeyHandler {
 public:
  explicit PasskeyHandler(HandlerPorts ports);
  ~PasskeyHandler();
  PasskeyHandler(const PasskeyHandler&) = delete;
  PasskeyHandler& operator=(const PasskeyHandler&) = delete;

  // One request of the passkey shim in the top frame of `window`'s web view, whose address the
  // engine reports as `view_url`: `document_url` is the address of the document that sent it, as
  // the web process read it in a private world (which page scripts cannot change). A create or a
  // get goes ahead only when the two addresses have one origin: while a load is under way the
  // engine already reports the address being loaded, and the document that is leaving must not
  // speak for it. The page's origin is never taken from the request. Every message is answered
  // exactly once, also when the handler drops it unanswered ("NotAllowedError").
  void receive(const std::shared_ptr<shell::Window>& window,
               std::optional<std::string_view> view_url, std::string_view document_url,
               std::string_view request, ReplySink reply);

  // The page of `window` is gone: a new document replaced it, its web process ended, or the
  // window is closing or hiding. The ceremony it started, if any, ends as the page's own cancel
  // ends it: its dialog closes, its request is refused and a key made after it is not kept.
  void page_gone(const shell::Window& window);

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace vimo::passkey
