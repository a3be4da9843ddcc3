#pragma once

// The one badge of the whole application on its launcher icon, driven by the pages' badge
// commands. The badge holds a count or a short text label; the launcher entry protocol can show
// only a number and an "urgent" mark, so launcher_state() decides how a label looks.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/launcher_badge.h"

namespace vimo::notify {

inline constexpr std::int64_t kMaxBadgeCount = 99999;
// Unicode scalar values, after trimming.
inline constexpr std::size_t kMaxBadgeLabelLength = 16;

// A label of decimal digits (what a count becomes) shows as that number; any other label, such as
// the dot of a bare setAppBadge(), as the urgent mark; no label as nothing.
[[nodiscard]] shell::LauncherBadgeState launcher_state(const std::optional<std::string>& label);

// Main thread only.
class DockBadge {
 public:
  explicit DockBadge(shell::LauncherBadge& launcher) : m_launcher(launcher) {}

  // increment_dock_badge: one more, within 1 and 99999.
  void increment();
  // set_dock_badge: a count of 1 to 99999 is shown; anything else (none, 0, negative, too large)
  // clears the badge.
  void set_count(std::optional<std::int64_t> count);
  // set_dock_badge_label: the count becomes 0 first, whatever follows. The label is trimmed of
  // Unicode white space; empty or none clears the badge; longer than 16 characters fails and
  // leaves the badge as it was.
  Status set_label(const std::optional<std::string>& label);
  // clear_dock_badge.
  void clear();

  // 0 while no count is shown (also while a text label is).
  [[nodiscard]] std::int64_t count() const { return m_count; }
  [[nodiscard]] const std::optional<std::string>& label() const { return m_label; }

 private:
  void show(std::optional<std::string> label);

  shell::LauncherBadge& m_launcher;
  std::int64_t m_count = 0;
  std::optional<std::string> m_label;
};

}  // namespace vimo::notify
