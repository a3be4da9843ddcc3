#include "app/window/page_url.h"

#include <chrono>
#include <future>

namespace vimo {

namespace {

constexpr auto kAnswerLimit = std::chrono::milliseconds(500);

}  // namespace

std::optional<std::string> page_url(shell::App& app, const std::shared_ptr<shell::Window>& window) {
  if (!window) return std::nullopt;
  if (app.executor().on_main_thread()) {
    if (window->is_closed()) return std::nullopt;
    return window->webview().url();
  }
  // The promise is shared with the posted task: it may run after we stopped waiting.
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto result = answer->get_future();
  std::weak_ptr<shell::Window> weak = window;
  app.executor().post([answer, weak] {
    auto alive = weak.lock();
    answer->set_value(alive && !alive->is_closed() ? alive->webview().url() : std::nullopt);
  });
  if (result.wait_for(kAnswerLimit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace vimo
