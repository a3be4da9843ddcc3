#pragma once

// What send_notification reads from the page and what it answers.
#include <string>
#include <string_view>

#include "base/result.h"

namespace vimo::notify {

struct NotificationParams {
  std::string id;
  std::string title;
  std::string body;
  // The page's icon address. The desktop's notification service shows the app's own icon, so
  // this is read and not used.
  std::string icon;
  // Read and never used: the notification service decides about sounds.
  bool silent = false;
};

// Reads the `params` value: an object with the keys in any order (unknown keys skipped, a
// repeated key or a missing required one an error), or an array in the field order with `silent`
// optional. The error is the JSON reader's message.
[[nodiscard]] Result<NotificationParams> read_notification_params(std::string_view params_json);

struct NotificationOutcome {
  // The desktop reports clicks on it, so the page need not guess one from a window focus.
  bool native_click = false;
  // Another window raised the same message within the last second; nothing was shown.
  bool suppressed = false;
  bool operator==(const NotificationOutcome&) const = default;
};

// {"nativeClick":…,"suppressed":…}, in that key order.
[[nodiscard]] std::string outcome_json(NotificationOutcome outcome);

}  // namespace vimo::notify
