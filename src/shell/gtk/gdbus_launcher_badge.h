#pragma once

// The launcher badge over the launcher entry protocol (com.canonical.Unity.LauncherEntry), which
// docks and task bars of several desktops follow: an Update signal for every change, and a Query
// method that a dock starting later calls to learn the current state.
#include <gio/gio.h>

#include <string>

#include "shell/gtk/glib_ptr.h"
#include "shell/launcher_badge.h"

namespace vimo::shell::gtk {

class GdbusLauncherBadge final : public LauncherBadge {
 public:
  // `desktop_id`: the desktop entry's file name, "<identifier>.desktop". Without a session bus
  // the badge shows nowhere, and says so once in the log.
  explicit GdbusLauncherBadge(const std::string& desktop_id);
  ~GdbusLauncherBadge() override;
  GdbusLauncherBadge(const GdbusLauncherBadge&) = delete;
  GdbusLauncherBadge& operator=(const GdbusLauncherBadge&) = delete;

  void update(const LauncherBadgeState& state) override;

  // The state as properties of the protocol: "count", "count-visible", "urgent".
  [[nodiscard]] GVariant* properties() const;
  [[nodiscard]] const std::string& app_uri() const { return m_app_uri; }

 private:
  // The session bus connection, asked for without blocking the main loop.
  void connected(GObjectPtr<GDBusConnection> bus);
  void emit_update();

  std::string m_app_uri;
  std::string m_path;
  LauncherBadgeState m_state;
  GObjectPtr<GDBusConnection> m_bus;
  guint m_registration = 0;
  // Cancelled when this goes: a connection that comes later touches nothing of it.
  GObjectPtr<GCancellable> m_cancel;
  bool m_updated = false;
};

}  // namespace vimo::shell::gtk
