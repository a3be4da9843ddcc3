#pragma once

// Reloads after the web content process died: at most two within any minute, so a page that
// kills its process at once does not spin the machine in a reload loop.
#include <chrono>
#include <vector>

#include "base/executor.h"
#include "shell/webview.h"

namespace vimo {

using ReloadHistory = std::vector<Clock::TimePoint>;

// True when an automatic reload may happen at `now`, which is then recorded. Instants 60 s old or
// older are dropped first; a refused attempt is not recorded.
bool may_reload(ReloadHistory& history, Clock::TimePoint now);

// Main-thread state of the recovery hook.
class WebProcessRecovery {
 public:
  explicit WebProcessRecovery(const Clock& clock) : m_clock(clock) {}

  // The shell's hook for a web view whose content process ended.
  void handle_web_process_terminated(shell::WebView& webview);

 private:
  const Clock& m_clock;
  ReloadHistory m_history;
};

}  // namespace vimo
