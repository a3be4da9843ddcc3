/*
 * Reads a page's notification request from JSON into a struct and writes the answer back as JSON.
 */
#include "app/notify/notification_params.h"

#include "base/json/record.h"

namespace vimo::notify {

namespace {

const json::RecordType<NotificationParams>& notification_params_type() {
  // Built once, on the first call, and shared by later ones. The order of the fields matters,
  // because the array form is read by position.
  static const auto type =
      json::RecordType<NotificationParams>("NotificationParams")
          .field("id", &NotificationParams::id)
          .field("title", &NotificationParams::title)
          .field("body", &NotificationParams::body)
          .field("icon", &NotificationParams::icon)
          .field("silent", &NotificationParams::silent, json::or_default(false));
  return type;
}

}  // namespace

Result<NotificationParams> read_notification_params(std::string_view params_json) {
  auto params = json::read(params_json, notification_params_type(), json::Origin::ParsedValue);
  if (!params) return fail(json::to_string(params.error()));
  return std::move(*params);
}

std::string outcome_json(NotificationOutcome outcome) {
  // Put together by hand: both values are plain booleans, so nothing needs escaping.
  return std::string("{\"nativeClick\":") + (outcome.native_click ? "true" : "false") +
         ",\"suppressed\":" + (outcome.suppressed ? "true" : "false") + "}";
}

}  // namespace vimo::notify
