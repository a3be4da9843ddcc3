#include "app/notify/notify_commands.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/json/record.h"
#include "shell/bridge/arguments.h"

namespace vimo::notify {

namespace {

struct ParamsArgs {
  std::string params;  // read by the notification's own reader, for its own texts
};
const json::RecordType<ParamsArgs>& params_args() {
  static const auto type = json::RecordType<ParamsArgs>("ParamsArgs")
                               .field("params", &ParamsArgs::params, bridge::raw_json());
  return type;
}

struct IdArgs {
  std::string id;
};
const json::RecordType<IdArgs>& id_args() {
  static const auto type = json::RecordType<IdArgs>("IdArgs").field("id", &IdArgs::id);
  return type;
}

// A missing or null `count` or `label` means none.
struct CountArgs {
  std::optional<std::int64_t> count;
};
const json::RecordType<CountArgs>& count_args() {
  static const auto type =
      json::RecordType<CountArgs>("CountArgs").field("count", &CountArgs::count);
  return type;
}

struct LabelArgs {
  std::optional<std::string> label;
};
const json::RecordType<LabelArgs>& label_args() {
  static const auto type =
      json::RecordType<LabelArgs>("LabelArgs").field("label", &LabelArgs::label);
  return type;
}

// The call's arguments read by `type`, or none after answering the call with the error.
template <typename Args>
std::optional<Args> arguments(bridge::Call& call, const json::RecordType<Args>& type) {
  auto args = bridge::read_arguments(call.command, call.args, type);
  if (!args) {
    call.responder.reject(args.error());
    return std::nullopt;
  }
  return std::move(*args);
}

}  // namespace

void send_notification(Notifications& notifications, bridge::Call& call) {
  auto args = arguments(call, params_args());
  if (!args) return;
  auto params = read_notification_params(args->params);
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
  auto args = arguments(call, id_args());
  if (!args) return;
  if (auto closed = notifications.close(call.label, args->id); !closed) {
    return call.responder.reject(closed.error());
  }
  call.responder.resolve("null");
}

void increment_dock_badge(DockBadge& badge, bridge::Call& call) {
  if (!arguments(call, bridge::no_args())) return;
  badge.increment();
  call.responder.resolve("null");
}

void set_dock_badge(DockBadge& badge, bridge::Call& call) {
  auto args = arguments(call, count_args());
  if (!args) return;
  badge.set_count(args->count);
  call.responder.resolve("null");
}

void set_dock_badge_label(DockBadge& badge, bridge::Call& call) {
  auto args = arguments(call, label_args());
  if (!args) return;
  if (auto set = badge.set_label(args->label); !set) return call.responder.reject(set.error());
  call.responder.resolve("null");
}

void clear_dock_badge(DockBadge& badge, bridge::Call& call) {
  if (!arguments(call, bridge::no_args())) return;
  badge.clear();
  call.responder.resolve("null");
}

}  // namespace vimo::notify
