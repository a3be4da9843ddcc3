#pragma once

// The desktop's notification service as the app sees it: show a notification, take it back, and
// hear which one the user clicked or the service closed. The GTK shell speaks
// org.freedesktop.Notifications over the session bus (shell/gtk/gdbus_notifier.h); unit tests use
// a fake.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vimo::shell {

struct DesktopNotification {
  // The app's own tag for the notification: clicks and withdrawals name it. Several notifications
  // may share one.
  std::string identifier;
  std::string title;
  std::string body;
  // Offer a click (the service's "default" action): clicks are then reported to its route.
  bool clickable = false;
  // An image file to show with it; empty: the app's icon.
  std::string icon;
};

// What the app does when the user clicks one of its notifications, or when the service closes one
// on its own (it timed out, or the user dismissed it: `by_user`); not for those the app withdrew.
// Either may be empty.
struct NotificationHandlers {
  std::function<void(const std::string& identifier)> clicked;
  std::function<void(const std::string& identifier, bool by_user)> closed;
};

// Handlers by identifier prefix, so that each kind of notification the app raises hears only of
// its own. The longest prefix that starts an identifier takes it; "" takes what no other does.
class NotificationRoutes {
 public:
  // Replaces the handlers of `prefix`, if any.
  void add(std::string prefix, NotificationHandlers handlers);
  // Whether a route took the event.
  bool clicked(const std::string& identifier) const;
  bool closed(const std::string& identifier, bool by_user) const;

 private:
  [[nodiscard]] const NotificationHandlers* find(std::string_view identifier) const;

  std::vector<std::pair<std::string, NotificationHandlers>> m_routes;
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

  // Clicks on the clickable notifications whose identifiers start with `prefix`, and their
  // closing by the service, go to `handlers` (see NotificationRoutes).
  virtual void route(std::string prefix, NotificationHandlers handlers) = 0;
};

}  // namespace vimo::shell
