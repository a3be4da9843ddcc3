/*
 * Asks the user for presence through a dialog on a window, while the worker that needs the answer
 * waits. confirm() posts show() to the main thread and sleeps until answer() records a result, be
 * it a choice, an invalidation or the lack of a window. The mutex guards the answer and the
 * invalidated flag; m_dialog is used outside it.
 */
#include "app/passkey/sheet_presence.h"

#include "app/passkey/texts.h"
#include "app/ui_language/ui_language.h"

namespace vimo::passkey {

SheetPresence::SheetPresence(Executor& executor, std::weak_ptr<shell::Window> window,
                             shell::DialogTexts texts)
    : m_executor(executor), m_window(std::move(window)), m_texts(std::move(texts)) {}

Presence SheetPresence::confirm() {
  {
    std::lock_guard lock(m_mutex);
    if (m_invalidated) return Presence::Cancelled;
    if (m_answer) return *m_answer;
  }
  // The task holds a share of this object, so it must be owned by a shared_ptr.
  m_executor.post([self = shared_from_this()] { self->show(); });
  std::unique_lock lock(m_mutex);
  // The predicate also catches an answer given before the wait began. After a timeout, a show()
  // that has not yet run does nothing.
  if (!m_answered.wait_for(lock, kLongestWait, [this] { return m_answer.has_value(); })) {
    m_invalidated = true;
    return Presence::Cancelled;
  }
  return *m_answer;
}

void SheetPresence::show() {
  {
    std::lock_guard lock(m_mutex);
    if (m_invalidated || m_answer) return;
  }
  auto window = m_window.lock();
  if (window && !window->is_closed()) {
    m_dialog = window->show_dialog(
        m_texts, [self = shared_from_this()](std::optional<std::size_t> choice) {
          self->m_dialog.reset();
          self->answer(choice ? Presence::Confirmed : Presence::Declined);
        });
  }
  if (!m_dialog) answer(Presence::Cancelled);
}

void SheetPresence::answer(Presence presence) {
  std::lock_guard lock(m_mutex);
  // The first answer stands; later ones are ignored.
  if (m_answer) return;
  m_answer = presence;
  m_answered.notify_all();
}

void SheetPresence::invalidate() {
  {
    std::lock_guard lock(m_mutex);
    m_invalidated = true;
  }
  // Answered first, so the dialog's own end below counts as nothing.
  answer(Presence::Cancelled);
  // m_dialog is emptied before dismissing, because the dialog's callback resets it too.
  if (auto dialog = std::exchange(m_dialog, nullptr)) dialog->dismiss();
}

std::shared_ptr<UserPresence> make_sheet_presence(Executor& executor,
                                                  const std::shared_ptr<shell::Window>& window,
                                                  std::string reason) {
  const UiLanguage language = ui_language();
  return std::make_shared<SheetPresence>(
      executor, window,
      shell::DialogTexts{.title = std::move(reason),
                         .accept = text(Text::ContinueButton, language),
                         .cancel = text(Text::CancelButton, language)});
}

}  // namespace vimo::passkey
