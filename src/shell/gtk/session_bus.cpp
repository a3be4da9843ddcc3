#include "shell/gtk/session_bus.h"

#include <memory>
#include <utility>

#include "base/log.h"

namespace vimo::shell::gtk {
namespace {

struct Asked {
  std::string who;
  std::function<void(GObjectPtr<GDBusConnection>)> connected;
};

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  // GIO answers every request once, cancelled or not, so the request is freed here.
  const std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
  GErrorPtr error;
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
  // Cancelled: the owner is gone, or no longer wants the bus.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  if (!bus) {
    log_line(asked->who + " has no session bus: " + error.message("no session bus"));
    return;
  }
  asked->connected(std::move(bus));
}

}  // namespace

void connect_session_bus(GCancellable* cancel, std::string who,
                         std::function<void(GObjectPtr<GDBusConnection>)> connected) {
  g_bus_get(G_BUS_TYPE_SESSION, cancel, &on_bus, new Asked{std::move(who), std::move(connected)});
}

}  // namespace vimo::shell::gtk
