#include "shell/gtk/gtk_desktop.h"

#include <gio/gio.h>

#include <memory>

#include "shell/gtk/compat.h"
#include "shell/gtk/glib_ptr.h"

namespace vimo::shell::gtk {

namespace {

// How long the file manager may take to answer before its folder is opened instead.
constexpr int kShowItemsTimeoutMs = 5000;

struct RevealCall {
  GtkDesktop* desktop;
  std::string path;
  std::string uri;
  std::function<void(Status)> done;
};

// No file manager took the file: its folder goes to the default handler instead.
void reveal_folder(const RevealCall& call) {
  GCharPtr folder(g_path_get_dirname(call.path.c_str()));
  GCharPtr folder_uri(g_filename_to_uri(folder.get(), nullptr, nullptr));
  if (!folder_uri.get()) return call.done(fail("cannot name the folder of " + call.path));
  call.done(call.desktop->open_url(folder_uri.get()));
}

void on_items_shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
  GErrorPtr error;
  auto reply = GRefPtr<GVariant>::adopt(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (reply) return call->done({});
  reveal_folder(*call);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealCall> call(static_cast<RevealCall*>(data));
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, nullptr));
  if (!bus) return reveal_folder(*call);
  // The freedesktop file-manager interface selects the file in its folder.
  const gchar* uris[] = {call->uri.c_str(), nullptr};
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kShowItemsTimeoutMs, nullptr, on_items_shown, call.release());
}

}  // namespace

Status GtkDesktop::open_url(const std::string& url) {
  GErrorPtr error;
  auto context = GObjectPtr<GAppLaunchContext>::adopt(g_app_launch_context_new());
  compat::keep_own_switch_from(context.get());
  if (!g_app_info_launch_default_for_uri(url.c_str(), context.get(), error.out())) {
    return fail(error.message("no handler"));
  }
  return {};
}

void GtkDesktop::reveal_file(const std::string& path, std::function<void(Status)> done) {
  GErrorPtr error;
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  if (!uri.get()) {
    m_executor.post(
        [done = std::move(done), text = error.message("not a file path")] { done(fail(text)); });
    return;
  }
  // Even the session bus is reached asynchronously: connecting to it may block on a bus that
  // does not answer, and the windows must not wait for that.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus,
            new RevealCall{this, path, uri.get(), std::move(done)});
}

}  // namespace vimo::shell::gtk
