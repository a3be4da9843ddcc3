#include "shell/gtk/session_bus.h"

#include <memory>
#include <utility>

#include "base/log.h"

namespace vimo::shell::gtk {
namespace {

using Answered = std::function<void(GObjectPtr<GDBusConnection>, const std::string&)>;

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  // GIO answers every request once, cancelled or not, so the request is freed here.
  const std::unique_ptr<Answered> answered(static_cast<Answered*>(data));
  GErrorPtr error;
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
  // Cancelled: the owner is gone, or no longer wants the bus.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  const std::string why = bus ? std::string() : error.message("no session bus");
  (*answered)(std::move(bus), why);
}

}  // namespace

void ask_session_bus(GCancellable* cancel, Answered answered) {
  g_bus_get(G_BUS_TYPE_SESSION, cancel, &on_bus, new Answered(std::move(answered)));
}

void connect_session_bus(GCancellable* cancel, std::string who,
                         std::function<void(GObjectPtr<GDBusConnection>)> connected) {
  ask_session_bus(cancel, [who = std::move(who), connected = std::move(connected)](
                              GObjectPtr<GDBusConnection> bus, const std::string& why) {
    if (!bus) return log_line(who + " has no session bus: " + why);
    connected(std::move(bus));
  });
}

}  // namespace vimo::shell::gtk
