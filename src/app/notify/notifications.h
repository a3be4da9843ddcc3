#pragma once

// Notifications raised by pages, on the desktop's notification service. When the service reports
// clicks, each notification carries the raising window's label and the page's id, a click brings
// that window forward and fires "click" on the very notification object in its page, and copies
// of one message raised by several windows are shown once. Without click reports they are shown
// plainly and the page guesses a click from the next focus of its window.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/notify/dedupe.h"
#include "app/notify/notification_params.h"
#include "base/executor.h"
#include "base/result.h"
#include "shell/notifier.h"
#include "shell/window.h"

namespace vimo::notify {

// The open window with a label, or null.
using WindowLookup = std::function<std::shared_ptr<shell::Window>(std::string_view label)>;

// Main thread only.
class Notifications {
 public:
  Notifications(shell::Notifier& notifier, const Clock& clock, WindowLookup windows);
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // Asks the service whether it reports clicks; once it says yes, every later notification is
  // clickable and de-duplicated. Without a service, or until it answers, they are shown plainly.
  void connect();
  [[nodiscard]] bool clicks_reported() const { return m_clicks_reported; }
  // For setup when the answer is known some other way.
  void set_clicks_reported() { m_clicks_reported = true; }

  using Reply = std::function<void(Result<NotificationOutcome>)>;
  // send_notification from the window labelled `label`. A clickable notification is answered at
  // once, before the service has taken it; a plain one once the service has answered.
  void send(const std::string& label, const NotificationParams& params, Reply reply);
  // close_notification: takes back what `label` raised with `id`, shown or still on its way.
  [[nodiscard]] Status close(const std::string& label, std::string_view id);

 private:
  void clicked(const std::string& identifier);

  shell::Notifier& m_notifier;
  const Clock& m_clock;
  WindowLookup m_windows;
  NotificationDedupe m_dedupe;
  bool m_clicks_reported = false;
  // The service may answer, and be clicked, after this object is gone.
  std::shared_ptr<Notifications*> m_alive;
};

// The script the native side runs in the page of a clicked notification's window.
[[nodiscard]] std::string click_script(std::string_view id);

}  // namespace vimo::notify
