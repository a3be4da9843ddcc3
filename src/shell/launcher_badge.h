#pragma once

// The badge on the app's launcher icon in the dock or task bar. The GTK shell speaks the launcher
// entry protocol (com.canonical.Unity.LauncherEntry) over the session bus
// (shell/gtk/gdbus_launcher_badge.h); unit tests use a fake.
#include <cstdint>

namespace vimo::shell {

// What the launcher entry protocol can show: a number, and an "urgent" mark that docks draw as a
// highlight of the icon. It has no text.
struct LauncherBadgeState {
  std::int64_t count = 0;
  bool count_visible = false;
  bool urgent = false;
  bool operator==(const LauncherBadgeState&) const = default;
};

// Main thread only.
class LauncherBadge {
 public:
  virtual ~LauncherBadge() = default;
  // Shows `state` now, and to every dock that asks later.
  virtual void update(const LauncherBadgeState& state) = 0;
};

}  // namespace vimo::shell
