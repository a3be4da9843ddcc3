/*
 * Holds the badge's count and label and passes each change to the launcher. Every change of the
 * label goes through show(), which stores it and sends what launcher_state makes of it, so a text
 * label "12" appears as the number 12 while count() is 0.
 */
#include "app/notify/dock_badge.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/text/utf8.h"

namespace vimo::notify {

shell::LauncherBadgeState launcher_state(const std::optional<std::string>& label) {
  if (!label || label->empty()) return {};
  const std::string& text = *label;
  const bool decimal =
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  std::int64_t count = 0;
  if (decimal) {
    // Digits too many for 64 bits fail here and end as the urgent mark.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error == std::errc() && end == text.data() + text.size()) return {count, true, false};
  }
  return {0, false, true};
}

void DockBadge::increment() {
  // Adding to the largest value would overflow; the clamp then holds 99999 at 99999.
  const std::int64_t next =
      m_count == std::numeric_limits<std::int64_t>::max() ? m_count : m_count + 1;
  m_count = std::clamp<std::int64_t>(next, 1, kMaxBadgeCount);
  show(std::to_string(m_count));
}

void DockBadge::set_count(std::optional<std::int64_t> count) {
  if (count && *count >= 1 && *count <= kMaxBadgeCount) {
    m_count = *count;
    show(std::to_string(*count));
    return;
  }
  clear();
}

Status DockBadge::set_label(const std::optional<std::string>& label) {
  // Because of this, an increment() after a text label starts again at 1.
  m_count = 0;
  if (!label) {
    show(std::nullopt);
    return {};
  }
  const std::string_view trimmed = text::trim_unicode_space(*label);
  if (trimmed.empty()) {
    show(std::nullopt);
    return {};
  }
  if (text::character_count(trimmed) > kMaxBadgeLabelLength) {
    return fail(std::string("Badge label must be 16 characters or fewer"));
  }
  show(std::string(trimmed));
  return {};
}

void DockBadge::clear() {
  m_count = 0;
  show(std::nullopt);
}

void DockBadge::show(std::optional<std::string> label) {
  m_label = std::move(label);
  m_launcher.update(launcher_state(m_label));
}

}  // namespace vimo::notify
