/*
 * Looks up a GDK monitor by role, point or window and turns it into a MonitorInfo through
 * describe(), which passes on a missing monitor as no value. Points come in as logical pixels,
 * results go out as device pixels.
 */
#include "shell/gtk/monitors.h"

namespace vimo::shell::gtk {

namespace {

std::optional<MonitorInfo> describe(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // A 1920 by 1040 work area at scale 2 becomes 3840 by 2080, and an x of 1920 becomes 3840.
  const double scale = gdk_monitor_get_scale_factor(monitor);
  // GDK reports the work area in logical pixels already; the interface speaks device pixels.
  return MonitorInfo{Size{area.width * scale, area.height * scale}, scale,
                     Position{area.x * scale, area.y * scale}};
}

}  // namespace

std::optional<MonitorInfo> primary_monitor_info() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // GDK may name no primary monitor, as on Wayland.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  return describe(monitor);
}

std::optional<MonitorInfo> monitor_near(Position point) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  return describe(gdk_display_get_monitor_at_point(display, static_cast<int>(point.x),
                                                   static_cast<int>(point.y)));
}

std::optional<MonitorInfo> monitor_of(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  // A window has no GdkWindow until it is realized, and one realized but unmapped is on no monitor
  // yet, so both go by position.
  if (native && gtk_widget_get_mapped(GTK_WIDGET(window))) {
    return describe(gdk_display_get_monitor_at_window(gdk_window_get_display(native), native));
  }
  int x = 0;
  int y = 0;
  gtk_window_get_position(window, &x, &y);
  return monitor_near(Position{static_cast<double>(x), static_cast<double>(y)});
}

}  // namespace vimo::shell::gtk
