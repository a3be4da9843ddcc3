/*
 * Drives the alarms API with JSON requests on virtual time, so minutes and hours pass without
 * waiting. A request goes through ask() to Alarms, which answers with JSON text, and alarms that
 * come due are appended to a list as the extension's id followed by the alarm. The clock given to
 * Alarms and the executor that runs its timers share one time source, so expected times can be
 * worked out exactly. Tests have to advance the executor before they look at what fired.
 */
#include "app/extensions/alarms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/record.h"
#include "manual_executor.h"

namespace vimo::extensions {
namespace {

using std::chrono::milliseconds;

// The wall clock starts at 1 000 000 ms and moves with the executor's virtual time.
class ExtensionAlarms : public ::testing::Test {
 protected:
  // Wall time is derived from the executor, so advancing it by 30000 ms moves this from 1000000 to
  // 1030000 and brings an alarm set for that time due.
  double now() const {
    return 1e6 +
           static_cast<double>(
               std::chrono::duration_cast<milliseconds>(executor.now().time_since_epoch()).count());
  }
  // The starting text stays in place if the callback has not run by the time handle returns, so a
  // late or missing answer shows up as a mismatch. It also expects handle to accept the method, so
  // a method outside the alarms namespace can't be tested through it.
  std::string ask(const std::string& id, const std::string& method, const std::string& args) {
    std::string out = "(no answer)";
    auto parsed = json::read(args, json::any());
    EXPECT_TRUE(parsed) << args;
    EXPECT_TRUE(alarms.handle(id, method, *parsed, [&out](std::string text) { out = text; }));
    return out;
  }
  // The executor and the fired list are declared ahead of alarms because its initializer and
  // callbacks use them. Members are built in this order and destroyed in reverse, so both outlive
  // alarms.
  testing::ManualExecutor executor;
  std::vector<std::string> fired;
  Alarms alarms{executor, [this] { return now(); },
                [this](const std::string& id, const json::Value& alarm) {
                  fired.push_back(id + " " + json::write_compact(alarm, json::KeyOrder::Inserted));
                }};
};

TEST_F(ExtensionAlarms, FireOnceOrEveryPeriodAndAnswerWhatIsSet) {
  // The rows run in order against one Alarms: the get rows read what the create rows set. getAll
  // answers by name, not by creation, so "both" comes before "every" although it was created
  // later.
  const struct {
    std::string method;
    std::string args;
    std::string reply;
  } steps[] = {
      {"alarms.create", R"(["", {"delayInMinutes": 1}])", R"({"value":null})"},
      {"alarms.create", R"(["at", {"when": 1030000}])", R"({"value":null})"},
      {"alarms.create", R"(["every", {"periodInMinutes": 0.5}])", R"({"value":null})"},
      {"alarms.create", R"(["both", {"delayInMinutes": 2, "periodInMinutes": 1}])",
       R"({"value":null})"},
      {"alarms.get", R"([""])", R"({"value":{"name":"","scheduledTime":1060000.0}})"},
      {"alarms.get", R"(["every"])",
       R"({"value":{"name":"every","scheduledTime":1030000.0,"periodInMinutes":0.5}})"},
      {"alarms.get", R"(["missing"])", R"({"value":null})"},
      {"alarms.getAll", "[]",
       R"({"value":[{"name":"","scheduledTime":1060000.0},{"name":"at","scheduledTime":1030000.0},)"
       R"({"name":"both","scheduledTime":1120000.0,"periodInMinutes":1.0},)"
       R"({"name":"every","scheduledTime":1030000.0,"periodInMinutes":0.5}]})"},
      {"alarms.create", R"(["x", {}])",
       R"({"error":"alarms.create needs when, delayInMinutes or periodInMinutes"})"},
      {"alarms.create", R"(["x", {"when": 1, "delayInMinutes": 1}])",
       R"({"error":"Cannot set both when and delayInMinutes"})"},
      {"alarms.create", R"(["x", {"when": "soon"}])",
       R"({"error":"alarms.create takes numbers for when, delayInMinutes and periodInMinutes"})"},
      {"alarms.create", R"(["x"])", R"({"error":"alarms.create takes a name and an object"})"},
      {"alarms.snooze", "[]", R"({"error":"Unknown method alarms.snooze"})"},
  };
  for (const auto& step : steps)
    EXPECT_EQ(ask("e", step.method, step.args), step.reply) << step.method << step.args;

  // The clock reaches 1030000. "at" gave that time outright, while "every" has no delay and so
  // first fires one period after its creation: 0.5 minutes is 30000 ms.
  executor.advance(milliseconds(30000));
  EXPECT_EQ(fired, (std::vector<std::string>{
                       R"(e {"name":"at","scheduledTime":1030000.0})",
                       R"(e {"name":"every","scheduledTime":1030000.0,"periodInMinutes":0.5})"}));
  fired.clear();
  // At 1060000 the unnamed alarm's one minute is up, and "every" is due again, 30000 ms after its
  // last scheduled time.
  executor.advance(milliseconds(30000));
  EXPECT_EQ(fired, (std::vector<std::string>{
                       R"(e {"name":"","scheduledTime":1060000.0})",
                       R"(e {"name":"every","scheduledTime":1060000.0,"periodInMinutes":0.5})"}));
  // Fired once: gone; the periodic one is there with its next time.
  EXPECT_EQ(ask("e", "alarms.get", R"([""])"), R"({"value":null})");
  EXPECT_EQ(ask("e", "alarms.get", R"(["every"])"),
            R"({"value":{"name":"every","scheduledTime":1090000.0,"periodInMinutes":0.5}})");
  fired.clear();
  // The clock goes from 1060000 to 1120000: "every" fires at 1090000 and 1120000, and "both" has
  // its first turn at 1120000, after its two-minute delay.
  executor.advance(milliseconds(60000));
  EXPECT_EQ(fired.size(), 3u);  // "every" twice, "both" once
}

TEST_F(ExtensionAlarms, ClearedReplacedAndOtherExtensionsAlarmsStaySilent) {
  ask("a", "alarms.create", R"(["x", {"delayInMinutes": 1}])");
  ask("a", "alarms.create", R"(["y", {"delayInMinutes": 1}])");
  ask("a", "alarms.create", R"(["z", {"delayInMinutes": 1}])");
  ask("b", "alarms.create", R"(["x", {"delayInMinutes": 1}])");
  // Replaced by a later one of the same name: only the new time counts.
  ask("a", "alarms.create", R"(["z", {"delayInMinutes": 3}])");
  // The answer tells whether an alarm was removed, so clearing the same name again gives false.
  EXPECT_EQ(ask("a", "alarms.clear", R"(["y"])"), R"({"value":true})");
  EXPECT_EQ(ask("a", "alarms.clear", R"(["y"])"), R"({"value":false})");
  alarms.clear_all("b");
  EXPECT_EQ(ask("b", "alarms.getAll", "[]"), R"({"value":[]})");
  // One minute in, "x" of extension a is the only alarm left that is due: "y" and b's alarms were
  // cleared, and "z" was moved to 1180000.
  executor.advance(milliseconds(60000));
  EXPECT_EQ(fired, (std::vector<std::string>{R"(a {"name":"x","scheduledTime":1060000.0})"}));
  // True because "z" is still waiting. The ten minutes that follow run well past its time and show
  // that it was really cancelled.
  EXPECT_EQ(ask("a", "alarms.clearAll", "[]"), R"({"value":true})");
  executor.advance(milliseconds(600000));
  EXPECT_EQ(fired.size(), 1u);
  EXPECT_EQ(ask("a", "alarms.clearAll", "[]"), R"({"value":false})");
  // A method of another namespace makes handle return false, whereas an unknown name under alarms
  // is accepted and answered with an error.
  EXPECT_FALSE(alarms.handle("a", "storage.local.get", json::Value::array(), [](std::string) {}));
}

TEST_F(ExtensionAlarms, BoundedInNumberPeriodAndDistance) {
  // Fills the extension up to the limit with distinct names, so the next new name is refused while
  // an existing name can still be set.
  for (std::size_t i = 0; i < kAlarmLimit; ++i)
    ask("a", "alarms.create", R"([")" + std::to_string(i) + R"(", {"delayInMinutes": 10}])");
  EXPECT_EQ(ask("a", "alarms.create", R"(["one more", {"delayInMinutes": 1}])"),
            R"({"error":"Too many alarms"})");
  // Replacing one that exists is still allowed.
  EXPECT_EQ(ask("a", "alarms.create", R"(["0", {"delayInMinutes": 1}])"), R"({"value":null})");
  alarms.clear_all("a");
  // A period of nothing fires once a second, not in a loop; a year away waits in steps.
  ask("a", "alarms.create", R"(["busy", {"periodInMinutes": 0, "delayInMinutes": 0}])");
  ask("a", "alarms.create", R"(["far", {"delayInMinutes": 525600}])");
  executor.advance(milliseconds(3500));
  // With no delay the first firing comes at once, then at 1000, 2000 and 3000 ms, which makes four
  // within 3500 ms.
  EXPECT_EQ(fired.size(), 4u);
  // 525600 minutes are 365 days, or 31536000000 ms, more than a signed 32-bit count of
  // milliseconds can hold. Three hours later "far" must still be silent, so whatever fired has to
  // be "busy".
  executor.advance(milliseconds(3 * 3600 * 1000));
  for (const std::string& alarm : fired)
    EXPECT_NE(alarm.find("\"busy\""), std::string::npos) << alarm;
}

}  // namespace
}  // namespace vimo::extensions
