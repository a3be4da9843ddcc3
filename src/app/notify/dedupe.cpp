/*
 * Keeps a short list of recent messages to tell a new one from another window's copy.
 */
#include "app/notify/dedupe.h"

#include <algorithm>

namespace vimo::notify {

bool NotificationDedupe::suppress_or_record(std::string_view title, std::string_view body,
                                            std::string_view label, Clock::TimePoint now) {
  std::erase_if(m_entries, [now](const Entry& entry) {
    // If `now` lies before `raised`, the age counts as zero and the entry stays.
    const auto age = std::max(now - entry.raised, Clock::TimePoint::duration::zero());
    return age >= kWindow;
  });
  // The divider keeps "ab" with "c" apart from "a" with "bc".
  std::string key(title);
  key += '\x1f';
  key += body;
  const bool copy = std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
    return entry.key == key && entry.label != label;
  });
  if (copy) return true;
  if (m_entries.size() >= kCapacity) m_entries.pop_front();
  m_entries.push_back({std::move(key), std::string(label), now});
  return false;
}

}  // namespace vimo::notify
