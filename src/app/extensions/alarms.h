#pragma once

// The `alarms` namespace of the hosted extensions: named alarms that fire once at a time or
// again every so many minutes, on the app's own timers (main thread, no threads of their own).
// They last while the app runs and end when their extension is reloaded.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/executor.h"
#include "base/json/value.h"
#include "shell/extensions.h"

namespace vimo::extensions {

// Alarms one extension may hold at once.
inline constexpr std::size_t kAlarmLimit = 1000;
// A period shorter than this would keep the main thread busy; it is raised to it.
inline constexpr std::chrono::milliseconds kShortestPeriod{1000};

class Alarms {
 public:
  // The wall clock in milliseconds since 1970, as alarms' `scheduledTime` is written.
  using Now = std::function<double()>;
  // An alarm of `extension_id` is due: {"name", "scheduledTime", "periodInMinutes"?}.
  using Fire = std::function<void(const std::string& extension_id, const json::Value& alarm)>;

  Alarms(Executor& executor, Now now, Fire fire);
  ~Alarms();
  Alarms(const Alarms&) = delete;
  Alarms& operator=(const Alarms&) = delete;

  // Answers `method` ("alarms.create|get|getAll|clear|clearAll") with `args`; false for any
  // other method.
  bool handle(std::string_view extension_id, std::string_view method, const json::Value& args,
              const shell::ExtensionReply& reply);

  // Ends every alarm of the extension.
  void clear_all(std::string_view extension_id);

 private:
  struct Alarm {
    double scheduled = 0;
    std::optional<double> period_minutes;
    std::uint64_t timer = 0;
  };
  json::Value describe(const std::string& name, const Alarm& alarm) const;
  void arm(const std::string& extension_id, const std::string& name, Alarm& alarm);
  void due(const std::string& extension_id, const std::string& name, std::uint64_t timer);

  Executor& m_executor;
  Now m_now;
  Fire m_fire;
  std::map<std::string, std::map<std::string, Alarm>, std::less<>> m_alarms;
  std::uint64_t m_next_timer = 1;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace vimo::extensions
