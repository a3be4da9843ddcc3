/*
 * Binds the page's notification and launcher badge commands to the objects that carry them out.
 * Each command pairs a record, which says how its JSON arguments are read, with a body that calls
 * the target object and answers through the call's responder. The `on` template joins the two and
 * handles a target that is not there, so the bodies can rely on having one. Answers are given
 * before the body returns, except that a sent notification may be answered later from a callback.
 */
#include "app/notify/notify_commands.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/json/record.h"
#include "shell/bridge/arguments.h"

namespace vimo::notify {

namespace {

using bridge::RunsOn;

struct ParamsArgs {
  std::string params;  // read by the notification's own reader, for its own texts
};
const json::RecordType<ParamsArgs>& params_args() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The other record functions do the same.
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

// The window label comes from the call, not from `params`. Parameters that cannot be read are
// rejected here, before `notifications` is touched.
void send_notification(Notifications& notifications, bridge::Call& call, ParamsArgs& args) {
  auto params = read_notification_params(args.params);
  if (!params) {
    return call.responder.reject(bridge::invalid_args_text("params", call.command, params.error()));
  }
  // A plain notification is answered once the service has taken it.
  auto responder = std::make_shared<bridge::Responder>(std::move(call.responder));
  // The shared pointer keeps the responder alive until the callback runs and lets the lambda be
  // copied, as std::function requires. `params` is a local and may be gone by then, so the
  // callback must not capture it by reference. `call.responder` has been moved from and must not
  // be used below.
  notifications.send(call.label, *params, [responder](Result<NotificationOutcome> outcome) {
    if (!outcome) return responder->reject(outcome.error());
    responder->resolve(outcome_json(*outcome));
  });
}

// Only an id that fails validation is rejected. Withdrawing reports nothing back, so an id that
// was never raised also resolves with null.
void close_notification(Notifications& notifications, bridge::Call& call, IdArgs& args) {
  if (auto closed = notifications.close(call.label, args.id); !closed) {
    return call.responder.reject(closed.error());
  }
  call.responder.resolve("null");
}

void increment_dock_badge(DockBadge& badge, bridge::Call& call, bridge::NoArgs&) {
  badge.increment();
  call.responder.resolve("null");
}

void set_dock_badge(DockBadge& badge, bridge::Call& call, CountArgs& args) {
  badge.set_count(args.count);
  call.responder.resolve("null");
}

void set_dock_badge_label(DockBadge& badge, bridge::Call& call, LabelArgs& args) {
  // The one badge call here that reports a status; its error text goes to the page as the
  // rejection.
  if (auto set = badge.set_label(args.label); !set) return call.responder.reject(set.error());
  call.responder.resolve("null");
}

void clear_dock_badge(DockBadge& badge, bridge::Call& call, bridge::NoArgs&) {
  badge.clear();
  call.responder.resolve("null");
}

// A command whose body runs on `*target`, or that answers `missing` while there is none.
template <typename Target, typename Args>
bridge::Command on(Target* const& target, const char* missing, const char* name,
                   const json::RecordType<Args>& record,
                   void (*body)(Target&, bridge::Call&, Args&)) {
  // `target` is itself a reference, so capturing it by reference binds to the caller's pointer
  // variable and not to a parameter that dies when `on` returns. `missing` is captured as a bare
  // pointer, so its text must outlive the command; the callers below pass string literals.
  return bridge::command<Args>(name, RunsOn::Caller, record,
                               [&target, missing, body](bridge::Call& call, Args& args) {
                                 if (!target) return call.responder.reject(missing);
                                 body(*target, call, args);
                               });
}

}  // namespace

std::vector<bridge::Command> notification_commands(Notifications* const& notifications) {
  const char* missing = "notifications are not set up";
  // `Args` is deduced from both the record and the body, so pairing a body with the wrong record
  // does not compile.
  return {on(notifications, missing, "send_notification", params_args(), &send_notification),
          on(notifications, missing, "close_notification", id_args(), &close_notification)};
}

std::vector<bridge::Command> badge_commands(DockBadge* const& badge) {
  const char* missing = "the launcher badge is not set up";
  return {on(badge, missing, "increment_dock_badge", bridge::no_args(), &increment_dock_badge),
          on(badge, missing, "set_dock_badge", count_args(), &set_dock_badge),
          on(badge, missing, "set_dock_badge_label", label_args(), &set_dock_badge_label),
          on(badge, missing, "clear_dock_badge", bridge::no_args(), &clear_dock_badge)};
}

}  // namespace vimo::notify
