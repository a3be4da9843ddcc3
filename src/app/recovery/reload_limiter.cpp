/*
 * Decides whether a web view is reloaded after its content process ended, from the instants of
 * recent reloads.
 */
#include "app/recovery/reload_limiter.h"

#include <algorithm>

#include "base/log.h"

namespace vimo {

namespace {

constexpr auto kWindow = std::chrono::seconds(60);
constexpr size_t kReloadsPerWindow = 2;

}  // namespace

// With reloads at 0 s and 10 s, a call at 30 s is refused; at 60 s the first has expired and the
// call is allowed.
bool may_reload(ReloadHistory& history, Clock::TimePoint now) {
  // An instant in the future counts as age 0 and stays.
  std::erase_if(history, [now](Clock::TimePoint at) { return at <= now && now - at >= kWindow; });
  if (history.size() >= kReloadsPerWindow) return false;
  history.push_back(now);
  return true;
}

void WebProcessRecovery::handle_web_process_terminated(shell::WebView& webview) {
  if (!may_reload(m_history, m_clock.now())) return;
  if (auto reloaded = webview.reload(); !reloaded) {
    log_line("Failed to reload after the web process died: " + reloaded.error());
  }
}

}  // namespace vimo
