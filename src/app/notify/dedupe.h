#pragma once

// When several windows show the same site, each page raises its own copy of a message. The
// copies reach the desktop once: a message from one window suppresses the same title and body
// from another window within a second.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "base/executor.h"

namespace vimo::notify {

class NotificationDedupe {
 public:
  static constexpr std::size_t kCapacity = 64;
  static constexpr std::chrono::seconds kWindow{1};

  // True when another window raised the same title and body less than a second before `now`:
  // the copy is to be suppressed, and the list stays as it is. Otherwise the message is recorded
  // for `label` (the oldest entry gives way when the list is full) and false comes back. The same
  // window repeating itself is never a copy.
  bool suppress_or_record(std::string_view title, std::string_view body, std::string_view label,
                          Clock::TimePoint now);

  [[nodiscard]] std::size_t size() const { return m_entries.size(); }

 private:
  struct Entry {
    std::string key;  // title, U+001F, body
    std::string label;
    Clock::TimePoint raised;
  };
  // Oldest first. Entries older than a second are dropped only when the next message arrives.
  std::deque<Entry> m_entries;
};

}  // namespace vimo::notify
