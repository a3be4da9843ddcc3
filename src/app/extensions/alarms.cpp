/*
 * Keeps named alarms per extension and turns each into one-shot timers on the executor. A create
 * request checks its arguments, stores the alarm and arms it; when the timer runs out, the alarm
 * is either armed again for the remaining wait or fired, and a repeating one is moved on and armed
 * anew. Timers are not cancelled here: each carries a number, and one whose number no longer
 * matches the stored alarm does nothing. An extension's entry is dropped with its last alarm.
 */
#include "app/extensions/alarms.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/extensions/api_args.h"
#include "base/json/record.h"

namespace vimo::extensions {

namespace {

using json::Value;

constexpr double kMinute = 60000;
// Timers longer than this are taken in steps, so a far-off alarm needs no huge timer and a
// change of the wall clock is noticed at the next step.
constexpr double kLongestTimer = 60 * kMinute;

// A finite number, when `object` holds one under `key`; `bad` is set for anything else there.
std::optional<double> number(const Value& object, std::string_view key, bool& bad) {
  // A missing key and an explicit null both count as not given. Only a value of another kind, or
  // one that is not finite, sets `bad`, and it is never reset here, so one flag can gather the
  // result of several calls.
  const Value* value = object.find(key);
  if (!value || value->is_null()) return std::nullopt;
  const auto kind = value->kind();
  if (kind != Value::Kind::Unsigned && kind != Value::Kind::Signed && kind != Value::Kind::Float) {
    bad = true;
    return std::nullopt;
  }
  const double out = value->as_double();
  if (!std::isfinite(out)) bad = true;
  return out;
}

// A missing name and one that is not a string both give the same default name, so alarms created
// without a name replace each other and can be found again without one.
std::string name_arg(const Value& args) {
  const Value* name = args.items().empty() ? nullptr : &args.items()[0];
  return name && name->kind() == Value::Kind::String ? name->as_string() : std::string();
}

}  // namespace

Alarms::Alarms(Executor& executor, Now now, Fire fire)
    : m_executor(executor), m_now(std::move(now)), m_fire(std::move(fire)) {}

Alarms::~Alarms() = default;

// The period is reported as it was asked for, even where the shortest period is used in its place
// for scheduling.
Value Alarms::describe(const std::string& name, const Alarm& alarm) const {
  Value out = Value::object();
  out.set("name", name);
  out.set("scheduledTime", alarm.scheduled);
  if (alarm.period_minutes) out.set("periodInMinutes", *alarm.period_minutes);
  return out;
}

// Each arming takes a fresh number, which makes earlier timers of the same alarm stale.
void Alarms::arm(const std::string& extension_id, const std::string& name, Alarm& alarm) {
  alarm.timer = m_next_timer++;
  // A time already past gives a wait of 0. An alarm 150 minutes away is waited for in steps of 60,
  // 60 and 30 minutes. The wait is rounded up below so that a fraction of a millisecond does not
  // end it early.
  const double wait = std::clamp(alarm.scheduled - m_now(), 0.0, kLongestTimer);
  std::weak_ptr<bool> alive = m_alive;
  m_executor.post_after(std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(wait))),
                        [this, alive, extension_id, name, timer = alarm.timer] {
                          // The weak pointer expires with this object, so a timer that outlives it
                          // never touches `this`.
                          if (alive.lock()) due(extension_id, name, timer);
                        });
}

void Alarms::due(const std::string& extension_id, const std::string& name, std::uint64_t timer) {
  auto extension = m_alarms.find(extension_id);
  if (extension == m_alarms.end()) return;
  auto found = extension->second.find(name);
  // Cleared or replaced since this timer was set.
  if (found == extension->second.end() || found->second.timer != timer) return;
  Alarm& alarm = found->second;
  const double now = m_now();
  // Reached at the end of a step of a long wait, or when the clock was set back: the alarm waits
  // again without firing.
  if (alarm.scheduled > now) return arm(extension_id, name, alarm);
  // Taken before the alarm is moved on or erased, so the event carries the time it was due.
  const Value fired = describe(name, alarm);
  if (alarm.period_minutes) {
    const double period =
        std::max(*alarm.period_minutes * kMinute, static_cast<double>(kShortestPeriod.count()));
    // Times missed while the machine slept are not made up for: the next one is in the future.
    while (alarm.scheduled <= now)
      alarm.scheduled += period;
    // With a period of 1 minute, an alarm due at 60000 and handled at 200000 fires once and is
    // next due at 240000.
    arm(extension_id, name, alarm);
  } else {
    extension->second.erase(found);
    if (extension->second.empty()) m_alarms.erase(extension);
  }
  // Comes last, when the map is already settled: the callback may create or clear alarms, and no
  // reference into the map is used after it.
  m_fire(extension_id, fired);
}

bool Alarms::handle(std::string_view extension_id, std::string_view method, const Value& args,
                    const shell::ExtensionReply& reply) {
  if (!method.starts_with("alarms.")) return false;
  const std::string id(extension_id);
  const std::string_view what = method.substr(std::string_view("alarms.").size());
  if (what == "create") {
    const Value* info = args.items().size() > 1 ? &args.items()[1] : nullptr;
    if (!info || info->kind() != Value::Kind::Object) {
      reply(error_reply("alarms.create takes a name and an object"));
      return true;
    }
    bool bad = false;
    const auto when = number(*info, "when", bad);
    const auto delay = number(*info, "delayInMinutes", bad);
    const auto period = number(*info, "periodInMinutes", bad);
    if (bad) {
      reply(
          error_reply("alarms.create takes numbers for when, delayInMinutes and periodInMinutes"));
      return true;
    }
    if (when && delay) {
      reply(error_reply("Cannot set both when and delayInMinutes"));
      return true;
    }
    if (!when && !delay && !period) {
      reply(error_reply("alarms.create needs when, delayInMinutes or periodInMinutes"));
      return true;
    }
    // Fetched only after the arguments are accepted, because this adds an entry for the extension.
    // The refusal below needs a full map, so it leaves no empty entry behind.
    auto& alarms = m_alarms[id];
    const std::string name = name_arg(args);
    // Replacing an alarm stays possible at the limit, as it does not add one.
    if (!alarms.contains(name) && alarms.size() >= kAlarmLimit) {
      reply(error_reply("Too many alarms"));
      return true;
    }
    Alarm alarm;
    // A delay of 0.5 gives now + 30000; without a delay the period sets the first time too.
    // Negative delays count as 0.
    alarm.scheduled = when ? *when : m_now() + std::max(0.0, delay ? *delay : *period) * kMinute;
    if (period) alarm.period_minutes = std::max(0.0, *period);
    // One of the same name is replaced: its timer finds it gone.
    Alarm& kept = alarms[name] = alarm;
    // Arms the stored alarm, not the local one, since the timer number written there is what due()
    // compares.
    arm(id, name, kept);
    reply(value_reply(Value()));
    return true;
  }
  auto extension = m_alarms.find(id);
  if (what == "get") {
    const std::string name = name_arg(args);
    if (extension != m_alarms.end()) {
      if (auto found = extension->second.find(name); found != extension->second.end()) {
        reply(value_reply(describe(name, found->second)));
        return true;
      }
    }
    reply(value_reply(Value()));
  } else if (what == "getAll") {
    Value list = Value::array();
    if (extension != m_alarms.end()) {
      for (const auto& [name, alarm] : extension->second)
        list.push_back(describe(name, alarm));
    }
    reply(value_reply(std::move(list)));
  } else if (what == "clear") {
    bool cleared = false;
    if (extension != m_alarms.end()) {
      cleared = extension->second.erase(name_arg(args)) > 0;
      // clearAll takes the presence of an entry to mean there are alarms, so an empty one must not
      // stay.
      if (extension->second.empty()) m_alarms.erase(extension);
    }
    reply(value_reply(cleared));
  } else if (what == "clearAll") {
    const bool cleared = extension != m_alarms.end();
    clear_all(id);
    reply(value_reply(cleared));
  } else {
    reply(unknown_method(method));
  }
  return true;
}

void Alarms::clear_all(std::string_view extension_id) {
  if (auto found = m_alarms.find(extension_id); found != m_alarms.end()) m_alarms.erase(found);
}

}  // namespace vimo::extensions
