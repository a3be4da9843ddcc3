#pragma once

// The monitors as the shell describes them, from GDK.
#include <gtk/gtk.h>

#include <optional>

#include "shell/types.h"

namespace vimo::shell::gtk {

// The primary monitor, else the first; none without a display or a monitor.
std::optional<MonitorInfo> primary_monitor_info();

// The monitor a window at `point` (logical pixels) belongs on: the one holding the point, else
// the nearest.
std::optional<MonitorInfo> monitor_near(Position point);

// The monitor a shown window is on (most of it); for a window not on screen, the one near its
// position.
std::optional<MonitorInfo> monitor_of(GtkWindow* window);

}  // namespace vimo::shell::gtk
