/*
 * Keeps the latest badge state of one application and publishes it on the session bus, by signal
 * on each update and by reply on request. The constructor asks for the connection; connected()
 * then stores the bus, registers the object that answers Query and sends a state that arrived in
 * the meantime. Signal and reply both take their contents from properties(), so a dock reads the
 * same form either way.
 */
#include "shell/gtk/gdbus_launcher_badge.h"

#include "base/log.h"
#include "shell/gtk/session_bus.h"

namespace vimo::shell::gtk {

namespace {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
constexpr const char* kIntrospection = R"(<node>
  <interface name="com.canonical.Unity.LauncherEntry">
    <signal name="Update">
      <arg type="s" name="app_uri"/>
      <arg type="a{sv}" name="properties"/>
    </signal>
    <method name="Query">
      <arg type="s" name="app_uri" direction="out"/>
      <arg type="a{sv}" name="properties" direction="out"/>
    </method>
  </interface>
</node>)";

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  const auto* badge = static_cast<const GdbusLauncherBadge*>(data);
  if (g_strcmp0(method, "Query") != 0) {
    // Either return call consumes the invocation, so each path answers exactly once and leaves it
    // alone afterwards.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
    return;
  }
  // The "@" inserts the finished dictionary as it is, and the tuple takes over its floating
  // reference, so nothing is unreferenced here.
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(s@a{sv})", badge->app_uri().c_str(), badge->properties()));
}

const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

}  // namespace

GdbusLauncherBadge::GdbusLauncherBadge(const std::string& desktop_id)
    : m_app_uri("application://" + desktop_id),
      // The path libraries of the protocol use: a hash of the entry's address, one object per
      // application.
      m_path("/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(m_app_uri.c_str()))),
      m_cancel(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
  // The destructor cancels the request.
  connect_session_bus(m_cancel.get(), "The launcher badge",
                      [this](GObjectPtr<GDBusConnection> bus) { connected(std::move(bus)); });
}

void GdbusLauncherBadge::connected(GObjectPtr<GDBusConnection> bus) {
  m_bus = std::move(bus);
  GErrorPtr error;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // The object holds a bare `this`, so the destructor has to unregister it. An id of zero means
  // failure: Update signals still go out then, only Query stays unanswered.
  m_registration = g_dbus_connection_register_object(
      m_bus.get(), m_path.c_str(), node->interfaces[0], &kVTable, this, nullptr, error.out());
  // The registration keeps its own reference to the interface description.
  g_dbus_node_info_unref(node);
  if (!m_registration) {
    log_line("The launcher badge cannot answer queries: " + error.message("unknown error"));
  }
  // What changed while the bus was still connecting.
  if (m_updated) emit_update();
}

GdbusLauncherBadge::~GdbusLauncherBadge() {
  g_cancellable_cancel(m_cancel.get());
  if (m_bus && m_registration) g_dbus_connection_unregister_object(m_bus.get(), m_registration);
}

// Builds a new floating value on each call, which the caller must sink or pass on to something
// that does.
GVariant* GdbusLauncherBadge::properties() const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "count", g_variant_new_int64(m_state.count));
  g_variant_builder_add(&builder, "{sv}", "count-visible",
                        g_variant_new_boolean(m_state.count_visible));
  g_variant_builder_add(&builder, "{sv}", "urgent", g_variant_new_boolean(m_state.urgent));
  return g_variant_builder_end(&builder);
}

void GdbusLauncherBadge::update(const LauncherBadgeState& state) {
  m_state = state;
  // Updates made before the bus is there collapse into one: counts 1, 2 and 3 leave m_state at 3,
  // and connected() signals only that.
  m_updated = true;
  if (m_bus) emit_update();
}

void GdbusLauncherBadge::emit_update() {
  GErrorPtr error;
  // To every listener: docks subscribe to the signal without knowing the app in advance.
  if (!g_dbus_connection_emit_signal(m_bus.get(), nullptr, m_path.c_str(), kInterface, "Update",
                                     g_variant_new("(s@a{sv})", m_app_uri.c_str(), properties()),
                                     error.out())) {
    log_line("Failed to update the launcher badge: " + error.message("unknown error"));
  }
}

}  // namespace vimo::shell::gtk
