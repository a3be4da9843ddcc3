#pragma once

// The user-presence step as a dialog on the web view's window: the reason, then Cancel and
// Continue. The key worker asks and waits; the dialog lives on the main thread.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "app/passkey/keystore.h"
#include "base/executor.h"
#include "shell/window.h"

namespace vimo::passkey {

class SheetPresence final : public UserPresence,
                            public std::enable_shared_from_this<SheetPresence> {
 public:
  // No page waits longer than ten minutes for a ceremony; a prompt nobody answers or closes in
  // this time (its main loop gone) is taken as cancelled, so no worker waits for ever.
  static constexpr std::chrono::minutes kLongestWait{15};

  SheetPresence(Executor& executor, std::weak_ptr<shell::Window> window, shell::DialogTexts texts);

  // On a worker: shows the dialog on the main thread and waits for its answer. Continue is
  // Confirmed, any other end Declined; Cancelled once invalidated.
  [[nodiscard]] Presence confirm() override;
  // On the main thread: closes the dialog, and every answer from now on is Cancelled.
  void invalidate() override;

 private:
  void show();
  void answer(Presence presence);

  Executor& m_executor;
  std::weak_ptr<shell::Window> m_window;
  shell::DialogTexts m_texts;
  std::shared_ptr<shell::Dialog> m_dialog;  // main thread only

  std::mutex m_mutex;
  std::condition_variable m_answered;
  std::optional<Presence> m_answer;
  bool m_invalidated = false;
};

// The PresenceMaker of the app: Cancel and "_Continue" in the user's language under `reason`.
std::shared_ptr<UserPresence> make_sheet_presence(Executor& executor,
                                                  const std::shared_ptr<shell::Window>& window,
                                                  std::string reason);

}  // namespace vimo::passkey
