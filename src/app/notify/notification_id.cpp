/*
 * Checks a page's notification id, joins it to a window label as one tag, and takes such a tag
 * apart again.
 */
#include "app/notify/notification_id.h"

namespace vimo::notify {

Status validate_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) {
    return fail(std::string("Notification id must be 1-64 characters"));
  }
  for (const char c : id) {
    // Explicit ranges do not depend on the locale, and they refuse every byte of a non-ASCII
    // character.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return fail(std::string("Notification id must be alphanumeric, '-' or '_'"));
  }
  return {};
}

std::string delivered_identifier(std::string_view label, std::string_view id) {
  std::string identifier(label);
  identifier += '|';
  identifier += id;
  return identifier;
}

std::optional<DeliveredName> split_delivered_identifier(std::string_view identifier) {
  // "main|a1" gives "main" and "a1"; with nothing after the bar the id is empty and is refused
  // below.
  const auto bar = identifier.rfind('|');
  if (bar == std::string_view::npos) return std::nullopt;
  const std::string_view id = identifier.substr(bar + 1);
  if (!validate_id(id)) return std::nullopt;
  return DeliveredName{std::string(identifier.substr(0, bar)), std::string(id)};
}

}  // namespace vimo::notify
