/*
 * Asks the main thread for a window's current address and waits a bounded time for the reply.
 */
#include "app/window/page_url.h"

#include <chrono>

namespace vimo {

namespace {

constexpr auto kAnswerLimit = std::chrono::milliseconds(500);

}  // namespace

std::optional<std::string> page_url(shell::App& app, const std::shared_ptr<shell::Window>& window) {
  if (!window) return std::nullopt;
  // The question holds no ownership, so one still queued does not keep a window alive.
  std::weak_ptr<shell::Window> weak = window;
  auto answer =
      ask_main_thread<std::optional<std::string>>(app.executor(), kAnswerLimit, [weak](auto reply) {
        auto alive = weak.lock();
        reply(alive && !alive->is_closed() ? alive->webview().url() : std::nullopt);
      });
  // The outer optional is empty when no answer came in time, the inner one when there was no
  // address.
  return answer ? std::move(*answer) : std::nullopt;
}

}  // namespace vimo
