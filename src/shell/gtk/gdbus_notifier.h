#pragma once

// Notifications on the freedesktop notification service (org.freedesktop.Notifications) over
// the session bus. The service hands out its own numeric ids; this keeps them per identifier so
// that a withdrawal closes every copy, and forgets them when the service reports them closed, so
// what it holds stays within what the service still shows. At most a few showings wait for the
// service's answer at a time (the bus limits the calls a connection may have pending); the rest
// queue, and a withdrawal drops queued ones before they are ever sent.
#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/executor.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/notifier.h"

namespace vimo::shell::gtk {

struct NotifierIdentity {
  std::string app_name;       // the product name
  std::string icon_name;      // the app's icon in the icon theme: its identifier
  std::string desktop_entry;  // the desktop entry's name without ".desktop": its identifier
};

class GdbusNotifier final : public Notifier {
 public:
  GdbusNotifier(Executor& executor, NotifierIdentity identity);
  ~GdbusNotifier() override;
  GdbusNotifier(const GdbusNotifier&) = delete;
  GdbusNotifier& operator=(const GdbusNotifier&) = delete;

  void query_click_support(std::function<void(bool clicks)> done) override;
  void show(const DesktopNotification& notification, std::function<void(Status)> done) override;
  void withdraw(const std::string& identifier) override;
  void route(std::string prefix, NotificationHandlers handlers) override;

  // Called back from the bus.
  void shown(const std::string& identifier, std::uint64_t serial, Result<std::uint32_t> id);
  // A showing's answer arrived: the next queued one may go.
  void answered();
  void action_invoked(std::uint32_t id, const std::string& action);
  void closed(std::uint32_t id);
  // The service's NotificationClosed signal, with its reason.
  void closed_by_service(std::uint32_t id, std::uint32_t reason);
  // Another process owns the service's name now, or none does.
  void service_changed();
  // Whether the service that `service` counted reads the body as markup.
  void markup_answered(std::uint64_t service, bool markup);

 private:
  struct Queued {
    DesktopNotification notification;
    std::uint64_t serial;
    std::function<void(Status)> done;
  };

  // Whether the service reads the body as markup ("body-markup"), which then is escaped.
  enum class Markup { Unknown, Asking, Plain, Read };

  struct Shown {
    std::vector<std::uint32_t> ids;
    // Showings still waiting for the service's id.
    unsigned pending = 0;
    // Showings with a serial below this were withdrawn before the service answered them.
    std::uint64_t withdrawn_before = 0;
  };

  // The session bus is asked for on first use, without blocking the main loop; what needs it
  // waits (queries in m_waiting, showings in m_queue). Without a bus, everything waiting fails and
  // the next use asks again.
  void connect_bus();
  void bus_answered(GObjectPtr<GDBusConnection> bus, const std::string& error);
  void ask_capabilities(std::function<void(bool)> done);
  void close_on_service(std::uint32_t id);
  void send_queued();
  void forget_if_done(const std::string& identifier);

  Executor& m_executor;
  NotifierIdentity m_identity;
  GObjectPtr<GDBusConnection> m_bus;
  bool m_connecting = false;
  std::vector<std::function<void(bool)>> m_waiting;
  // Cancelled when this goes: answers still on the way then touch nothing of it.
  GObjectPtr<GCancellable> m_cancel;
  guint m_action_subscription = 0;
  guint m_closed_subscription = 0;
  guint m_owner_subscription = 0;
  // Counts the owners the service's name has had; the showings wait while m_markup is asked.
  std::uint64_t m_service = 0;
  Markup m_markup = Markup::Unknown;
  NotificationRoutes m_routes;
  std::uint64_t m_next_serial = 0;
  std::deque<Queued> m_queue;
  unsigned m_in_flight = 0;
  std::map<std::string, Shown> m_shown;
  std::map<std::uint32_t, std::string> m_identifier_of;
};

}  // namespace vimo::shell::gtk
