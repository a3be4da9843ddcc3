#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "shell/gtk/glib_ptr.h"

namespace vimo::shell::gtk {

// Asks for the session bus without holding the main loop while the daemon answers; `answered`
// runs once with the bus, or with none and the reason. It never runs once `cancel` is cancelled,
// which the owner does before it goes, so `answered` may hold the owner.
void ask_session_bus(
    GCancellable* cancel,
    std::function<void(GObjectPtr<GDBusConnection> bus, const std::string& why)> answered);

// The same for an owner that can do without the bus: without one it logs
// "<who> has no session bus: <why>" and `connected` never runs.
void connect_session_bus(GCancellable* cancel, std::string who,
                         std::function<void(GObjectPtr<GDBusConnection>)> connected);

}  // namespace vimo::shell::gtk
