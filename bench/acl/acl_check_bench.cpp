// How long one access check takes, the cost the command bridge pays on every call.
//
//   cmake --preset release && cmake --build --preset release --target vimo_acl_bench &&
//   build/release/bench/acl/vimo_acl_bench
//
// Prints nanoseconds per check for the common cases: the wrapped site calling a granted command
// (the remote pattern path), a local page, and a refusal (which formats the refusal text).
#include <chrono>
#include <cstdio>
#include <string_view>

#include "app/config/app_context.h"
#include "app/config/embedded.h"
#include "app/config/remote_capability.h"
#include "app/config/wrapper_config.h"

namespace {

template <typename Check>
double nanoseconds_per_call(Check check) {
  constexpr int kCalls = 2'000'000;
  int allowed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i)
    allowed += check() ? 1 : 0;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Keeps the loop from being optimised away.
  if (allowed == -1) std::puts("");
  return std::chrono::duration<double, std::nano>(elapsed).count() / kCalls;
}

}  // namespace

int main() {
  auto context = vimo::config::create_app_context();
  auto config = vimo::config::load_vimo_config();
  if (!context || !config) return 1;
  auto& acl = context->access_control;
  if (!vimo::config::add_remote_capability(acl, config->windows,
                                           vimo::config::embedded_documents().capability)) {
    return 1;
  }
  const std::string_view site = "https://todoist.com/app/project/2203306141?view=board";
  std::printf("remote allowed  %6.1f ns\n", nanoseconds_per_call([&] {
                return acl.check("plugin:window|start_dragging", "vimo", site).has_value();
              }));
  std::printf("local allowed   %6.1f ns\n", nanoseconds_per_call([&] {
                return acl.check("download_file", "vimo-popup-2", "vimo://localhost/index.html")
                    .has_value();
              }));
  std::printf("refused         %6.1f ns\n", nanoseconds_per_call([&] {
                return acl.check("plugin:window|set_title", "vimo", site).has_value();
              }));
  return 0;
}
