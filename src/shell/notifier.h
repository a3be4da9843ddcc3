#pragma once

// The desktop's notification service as the app sees it: show a notification, take it back, and
// hear which one the user clicked. The GTK shell speaks org.freedesktop.Notifications over the
// session bus (shell/gtk/gdbus_notifier.h); unit tests use a fake.
#include <functional>
#include <string>

#include "base/result.h"

namespace vimo::shell {

struct DesktopNotification {
  // The app's own tag for the notification: clicks and withdrawals name it. Several notifications
  // may share one.
  std::string identifier;
  std::string title;
  std::string body;
  // Offer a click (the service's "default" action): clicks are then reported to the click hook.
  bool clickable = false;
  // An image file to show with it; empty: the app's icon.
  std::string icon;
};

// Main thread only. Every answer comes later on the main thread, never from inside the call:
// the service answers over the bus, and the windows must not wait for it.
class Notifier {
 public:
  virtual ~Notifier() = default;

  // Whether a service runs and reports clicks on its notifications.
  virtual void query_click_support(std::function<void(bool clicks)> done) = 0;

  // Shows `notification`; `done` gets a failure with the service's error text when none took it.
  virtual void show(const DesktopNotification& notification, std::function<void(Status)> done) = 0;

  // Takes back every notification shown with `identifier`, also those whose showing has not been
  // answered yet. An identifier with nothing shown is left alone.
  virtual void withdraw(const std::string& identifier) = 0;

  // Called with the identifier of a clickable notification the user clicked.
  virtual void set_click_hook(std::function<void(const std::string& identifier)> hook) = 0;

  // Called with the identifier of a shown notification the service closed on its own (it timed
  // out, or the user dismissed it: `by_user`); not for those the app withdrew.
  // The overrides keep the hook, hence by value.
  // NOLINTBEGIN(performance-unnecessary-value-param)
  virtual void set_close_hook(
      std::function<void(const std::string& identifier, bool by_user)> hook) {
    (void)hook;
  }
  // NOLINTEND(performance-unnecessary-value-param)
};

}  // namespace vimo::shell
