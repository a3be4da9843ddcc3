#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "shell/gtk/glib_ptr.h"

namespace vimo::shell::gtk {

// Asks for the session bus without holding the main loop while the daemon answers; `connected`
// runs with the bus once it does. Without a bus it logs "<who> has no session bus: <why>" and
// `connected` never runs; nor once `cancel` is cancelled, which the owner does before it goes, so
// `connected` may hold the owner.
void connect_session_bus(GCancellable* cancel, std::string who,
                         std::function<void(GObjectPtr<GDBusConnection>)> connected);

}  // namespace vimo::shell::gtk
