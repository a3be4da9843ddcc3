#include "shell/gtk/gdbus_notifier.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "shell/gtk/session_bus.h"
#include "shell/notification_markup.h"

namespace vimo::shell::gtk {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A service that does not answer within this is taken as absent; the page's call must end.
constexpr int kCallTimeoutMs = 5000;
// Ids of notifications that the service never reports closed are dropped, oldest first, past
// this many: a service that forgets to report must not make the app grow.
constexpr std::size_t kMaxTrackedIds = 1024;
// Showings sent and not yet answered. A message bus refuses calls past its limit of pending
// replies per connection (128 by default), and a page may raise hundreds at once.
constexpr unsigned kMaxInFlight = 32;

bool cancelled(const GErrorPtr& error) {
  return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

std::string error_text(const GErrorPtr& error) {
  // The bus's remote error names stay out of the text the page sees.
  if (error) g_dbus_error_strip_remote_error(error.get());
  return error.message("no answer");
}

struct QueryCall {
  std::function<void(bool)> done;
};

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<QueryCall> call(static_cast<QueryCall*>(data));
  GErrorPtr error;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  if (!reply) {
    if (!cancelled(error)) call->done(false);
    return;
  }
  bool actions = false;
  GVariantIter* capabilities = nullptr;
  g_variant_get(reply, "(as)", &capabilities);
  const gchar* capability = nullptr;
  while (g_variant_iter_loop(capabilities, "&s", &capability)) {
    if (g_strcmp0(capability, "actions") == 0) actions = true;
  }
  g_variant_iter_free(capabilities);
  g_variant_unref(reply);
  call->done(actions);
}

struct MarkupCall {
  GdbusNotifier* notifier;
  std::uint64_t service;
};

void on_markup_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<MarkupCall> call(static_cast<MarkupCall*>(data));
  GErrorPtr error;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  if (!reply && cancelled(error)) return;
  // A service that does not say is taken to read markup: escaped text in a plain service only
  // looks odd, plain text in a markup service can carry a link.
  bool markup = true;
  if (reply) {
    markup = false;
    GVariantIter* capabilities = nullptr;
    g_variant_get(reply, "(as)", &capabilities);
    const gchar* capability = nullptr;
    while (g_variant_iter_loop(capabilities, "&s", &capability)) {
      if (g_strcmp0(capability, "body-markup") == 0) markup = true;
    }
    g_variant_iter_free(capabilities);
    g_variant_unref(reply);
  }
  call->notifier->markup_answered(call->service, markup);
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant*, gpointer data) {
  static_cast<GdbusNotifier*>(data)->service_changed();
}

struct ShowCall {
  GdbusNotifier* notifier;
  std::string identifier;
  std::uint64_t serial;
  std::function<void(Status)> done;
};

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowCall> call(static_cast<ShowCall*>(data));
  GErrorPtr error;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  // The notifier is gone; so is whoever waited for this.
  if (!reply && cancelled(error)) return;
  Result<std::uint32_t> id = fail(std::string());
  if (reply) {
    guint32 value = 0;
    g_variant_get(reply, "(u)", &value);
    g_variant_unref(reply);
    id = value;
  } else {
    id = fail(error_text(error));
  }
  call->notifier->shown(call->identifier, call->serial, id);
  if (id) {
    call->done({});
  } else {
    call->done(fail(id.error()));
  }
  call->notifier->answered();
}

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
               GVariant* parameters, gpointer data) {
  auto* notifier = static_cast<GdbusNotifier*>(data);
  if (g_strcmp0(member, "ActionInvoked") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    notifier->action_invoked(id, action);
  } else if (g_strcmp0(member, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    notifier->closed_by_service(id, reason);
  }
}

}  // namespace

GdbusNotifier::GdbusNotifier(Executor& executor, NotifierIdentity identity)
    : m_executor(executor),
      m_identity(std::move(identity)),
      m_cancel(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

GdbusNotifier::~GdbusNotifier() {
  g_cancellable_cancel(m_cancel.get());
  if (m_bus) {
    if (m_action_subscription)
      g_dbus_connection_signal_unsubscribe(m_bus.get(), m_action_subscription);
    if (m_closed_subscription)
      g_dbus_connection_signal_unsubscribe(m_bus.get(), m_closed_subscription);
    if (m_owner_subscription)
      g_dbus_connection_signal_unsubscribe(m_bus.get(), m_owner_subscription);
  }
}

void GdbusNotifier::connect_bus() {
  if (m_bus || m_connecting) return;
  m_connecting = true;
  ask_session_bus(m_cancel.get(), [this](GObjectPtr<GDBusConnection> bus, const std::string& why) {
    bus_answered(std::move(bus), why);
  });
}

void GdbusNotifier::bus_answered(GObjectPtr<GDBusConnection> bus, const std::string& error) {
  m_connecting = false;
  auto waiting = std::exchange(m_waiting, {});
  if (!bus) {
    for (auto& done : waiting)
      m_executor.post([done = std::move(done)] { done(false); });
    auto queue = std::exchange(m_queue, {});
    for (auto& queued : queue) {
      shown(queued.notification.identifier, queued.serial, fail(error));
      m_executor.post([done = std::move(queued.done), error] { done(fail(error)); });
    }
    return;
  }
  m_bus = std::move(bus);
  // Only the service's own signals count: its well-known name is matched by the bus, so another
  // client cannot fake a click.
  for (auto [member, subscription] : {std::pair{"ActionInvoked", &m_action_subscription},
                                      std::pair{"NotificationClosed", &m_closed_subscription}}) {
    *subscription = g_dbus_connection_signal_subscribe(m_bus.get(), kService, kInterface, member,
                                                       kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       on_signal, this, nullptr);
  }
  // Another service may take the name (one desktop's service ends, another's is started): what
  // it reads is asked again.
  m_owner_subscription = g_dbus_connection_signal_subscribe(
      m_bus.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", kService, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, this, nullptr);
  for (auto& done : waiting)
    ask_capabilities(std::move(done));
  send_queued();
}

void GdbusNotifier::query_click_support(std::function<void(bool clicks)> done) {
  if (!m_bus) {
    m_waiting.push_back(std::move(done));
    connect_bus();
    return;
  }
  ask_capabilities(std::move(done));
}

void GdbusNotifier::ask_capabilities(std::function<void(bool)> done) {
  g_dbus_connection_call(m_bus.get(), kService, kPath, kInterface, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                         m_cancel.get(), on_capabilities, new QueryCall{std::move(done)});
}

void GdbusNotifier::show(const DesktopNotification& notification,
                         std::function<void(Status)> done) {
  const std::uint64_t serial = m_next_serial++;
  ++m_shown[notification.identifier].pending;
  m_queue.push_back({notification, serial, std::move(done)});
  connect_bus();
  send_queued();
}

void GdbusNotifier::service_changed() {
  ++m_service;
  m_markup = Markup::Unknown;
  send_queued();
}

void GdbusNotifier::markup_answered(std::uint64_t service, bool markup) {
  // An answer of the service before the name changed hands says nothing of the new one, which
  // is asked on its own.
  if (service != m_service) return;
  m_markup = markup ? Markup::Read : Markup::Plain;
  send_queued();
}

void GdbusNotifier::send_queued() {
  GDBusConnection* connection = m_bus.get();
  if (!connection || m_queue.empty()) return;
  // Whether the body must be escaped is known before the first showing goes to a service.
  if (m_markup == Markup::Unknown) {
    m_markup = Markup::Asking;
    g_dbus_connection_call(connection, kService, kPath, kInterface, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           m_cancel.get(), on_markup_capabilities, new MarkupCall{this, m_service});
  }
  if (m_markup == Markup::Asking) return;
  while (m_in_flight < kMaxInFlight && !m_queue.empty()) {
    Queued queued = std::move(m_queue.front());
    m_queue.pop_front();
    const DesktopNotification& notification = queued.notification;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (notification.clickable) {
      // The "default" action is a click on the notification itself.
      g_variant_builder_add(&actions, "s", "default");
      g_variant_builder_add(&actions, "s", "Open");
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(m_identity.desktop_entry.c_str()));
    const std::string& icon = notification.icon.empty() ? m_identity.icon_name : notification.icon;
    const std::string body =
        m_markup == Markup::Read ? notification_markup(notification.body) : notification.body;
    GVariant* parameters =
        g_variant_new("(susssasa{sv}i)", m_identity.app_name.c_str(), guint32{0}, icon.c_str(),
                      notification.title.c_str(), body.c_str(), &actions, &hints, gint32{-1});
    ++m_in_flight;
    g_dbus_connection_call(
        connection, kService, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, m_cancel.get(), on_notified,
        new ShowCall{this, notification.identifier, queued.serial, std::move(queued.done)});
  }
}

void GdbusNotifier::answered() {
  --m_in_flight;
  send_queued();
}

void GdbusNotifier::shown(const std::string& identifier, std::uint64_t serial,
                          Result<std::uint32_t> id) {
  auto found = m_shown.find(identifier);
  if (found == m_shown.end()) return;
  Shown& entry = found->second;
  --entry.pending;
  if (id) {
    if (serial < entry.withdrawn_before) {
      close_on_service(*id);
    } else {
      entry.ids.push_back(*id);
      m_identifier_of[*id] = identifier;
      if (m_identifier_of.size() > kMaxTrackedIds) closed(m_identifier_of.begin()->first);
    }
  }
  forget_if_done(identifier);
}

void GdbusNotifier::withdraw(const std::string& identifier) {
  auto found = m_shown.find(identifier);
  if (found == m_shown.end()) return;
  Shown& entry = found->second;
  for (const std::uint32_t id : entry.ids) {
    m_identifier_of.erase(id);
    close_on_service(id);
  }
  entry.ids.clear();
  entry.withdrawn_before = m_next_serial;
  // Showings still queued are never sent. For whoever waits for them the matter is settled, as
  // if shown and closed at once.
  for (auto queued = m_queue.begin(); queued != m_queue.end();) {
    if (queued->notification.identifier != identifier) {
      ++queued;
      continue;
    }
    --entry.pending;
    m_executor.post([done = std::move(queued->done)] { done({}); });
    queued = m_queue.erase(queued);
  }
  forget_if_done(identifier);
}

void GdbusNotifier::close_on_service(std::uint32_t id) {
  if (!m_bus) return;
  g_dbus_connection_call(m_bus.get(), kService, kPath, kInterface, "CloseNotification",
                         g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                         nullptr, nullptr, nullptr);
}

void GdbusNotifier::action_invoked(std::uint32_t id, const std::string& action) {
  if (action != "default") return;
  auto found = m_identifier_of.find(id);
  if (found == m_identifier_of.end()) return;
  // Its handler may withdraw the notification, which forgets this entry.
  const std::string identifier = found->second;
  m_routes.clicked(identifier);
}

void GdbusNotifier::closed(std::uint32_t id) {
  auto found = m_identifier_of.find(id);
  if (found == m_identifier_of.end()) return;
  const std::string identifier = std::move(found->second);
  m_identifier_of.erase(found);
  auto entry = m_shown.find(identifier);
  if (entry == m_shown.end()) return;
  std::erase(entry->second.ids, id);
  forget_if_done(identifier);
}

void GdbusNotifier::closed_by_service(std::uint32_t id, std::uint32_t reason) {
  auto found = m_identifier_of.find(id);
  if (found == m_identifier_of.end()) return;
  const std::string identifier = found->second;
  closed(id);
  // Reason 2: dismissed by the user.
  m_routes.closed(identifier, reason == 2);
}

void GdbusNotifier::route(std::string prefix, NotificationHandlers handlers) {
  m_routes.add(std::move(prefix), std::move(handlers));
}

void GdbusNotifier::forget_if_done(const std::string& identifier) {
  auto found = m_shown.find(identifier);
  if (found != m_shown.end() && found->second.ids.empty() && found->second.pending == 0) {
    m_shown.erase(found);
  }
}

}  // namespace vimo::shell::gtk
