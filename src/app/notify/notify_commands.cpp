#include "app/notify/notify_commands.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "base/json/reader.h"
#include "shell/bridge/arguments.h"

namespace vimo::notify {

namespace {

// A signed 64-bit integer that may be null or missing.
Result<std::optional<std::int64_t>> optional_i64(const bridge::Call& call, std::string_view key) {
  const bridge::Arguments args(call.command, call.args);
  auto text = args.raw(key);
  if (!text) return std::optional<std::int64_t>();
  json::Reader reader(*text, json::Origin::ParsedValue);
  auto null = reader.read_null();
  if (null && *null) return std::optional<std::int64_t>();
  auto value = reader.read_signed(std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max(), "i64");
  if (!value) {
    return fail(bridge::invalid_args_text(key, call.command, value.error().message));
  }
  return std::optional<std::int64_t>(*value);
}

}  // namespace

void send_notification(Notifications& notifications, bridge::Call& call) {
  const bridge::Arguments args(call.command, call.args);
  auto raw = args.raw("params");
  if (!raw) return call.responder.reject(raw.error());
  auto params = read_notification_params(*raw);
  if (!params) {
    return call.responder.reject(bridge::invalid_args_text("params", call.command, params.error()));
  }
  // A plain notification is answered once the service has taken it.
  auto responder = std::make_shared<bridge::Responder>(std::move(call.responder));
  notifications.send(call.label, *params, [responder](Result<NotificationOutcome> outcome) {
    if (!outcome) return responder->reject(outcome.error());
    responder->resolve(outcome_json(*outcome));
  });
}

void close_notification(Notifications& notifications, bridge::Call& call) {
  const bridge::Arguments args(call.command, call.args);
  auto id = args.string("id");
  if (!id) return call.responder.reject(id.error());
  if (auto closed = notifications.close(call.label, *id); !closed) {
    return call.responder.reject(closed.error());
  }
  call.responder.resolve("null");
}

void increment_dock_badge(DockBadge& badge, bridge::Call& call) {
  badge.increment();
  call.responder.resolve("null");
}

void set_dock_badge(DockBadge& badge, bridge::Call& call) {
  auto count = optional_i64(call, "count");
  if (!count) return call.responder.reject(count.error());
  badge.set_count(*count);
  call.responder.resolve("null");
}

void set_dock_badge_label(DockBadge& badge, bridge::Call& call) {
  const bridge::Arguments args(call.command, call.args);
  auto label = args.optional_string("label");
  if (!label) return call.responder.reject(label.error());
  if (auto set = badge.set_label(*label); !set) return call.responder.reject(set.error());
  call.responder.resolve("null");
}

void clear_dock_badge(DockBadge& badge, bridge::Call& call) {
  badge.clear();
  call.responder.resolve("null");
}

}  // namespace vimo::notify
