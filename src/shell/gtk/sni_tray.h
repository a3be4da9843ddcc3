#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "shell/gtk/glib_ptr.h"
#include "shell/tray.h"

// The library's own name for its type.
typedef struct _DbusmenuServer DbusmenuServer;  // NOLINT(bugprone-reserved-identifier)

namespace vimo::shell::gtk {

// The tray icon as a StatusNotifierItem of our own on the session bus, its menu exported with
// libdbusmenu. The item says it is not a menu, so a host calls Activate on a left click and
// shows the exported menu on a right click. It registers with the StatusNotifierWatcher whenever
// one appears, so a panel that starts late or restarts still gets the icon.
class SniTray final : public Tray {
 public:
  explicit SniTray(std::string id) : m_id(std::move(id)) {}
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;
  ~SniTray() override;

  Status show(TraySpec spec) override;
  void remove() override;
  Result<RgbaImage> load_image(const std::string& path) override;

  // Whether the item is registered with a tray host now, so that a click on it can bring the
  // windows back.
  [[nodiscard]] bool shown() const { return m_shown; }
  // Told whenever that changes, beside the handler of the app's TraySpec.
  void watch_host(std::function<void(bool shown)> watch) { m_host_watch = std::move(watch); }

 private:
  struct MenuTarget;
  static void on_method(GDBusConnection*, const char* sender, const char* path,
                        const char* interface, const char* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* on_property(GDBusConnection*, const char* sender, const char* path,
                               const char* interface, const char* property, GError** error,
                               gpointer data);
  static void on_name_acquired(GDBusConnection*, const char* name, gpointer data);
  static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner,
                                  gpointer data);
  static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer data);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer data);
  void connected(GObjectPtr<GDBusConnection> bus);
  void register_with_watcher();
  void set_shown(bool shown);
  [[nodiscard]] GVariant* icon_pixmaps() const;

  std::string m_id;
  TraySpec m_spec;
  std::function<void(bool shown)> m_host_watch;
  bool m_up = false;
  GObjectPtr<GDBusConnection> m_bus;
  std::string m_name;
  guint m_object = 0;
  guint m_owner = 0;
  guint m_watch = 0;
  bool m_name_owned = false;
  bool m_watcher_present = false;
  bool m_shown = false;
  // Cancelled when the icon goes down, so that no late answer (the bus, the watcher's) reaches a
  // tray that is gone.
  GObjectPtr<GCancellable> m_cancel;
  DbusmenuServer* m_menu = nullptr;
};

}  // namespace vimo::shell::gtk
