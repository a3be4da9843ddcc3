#include "app/lifecycle/setup.h"

#include "app/config/remote_capability.h"
#include "app/window/labels.h"

namespace vimo {

Status setup_app(shell::App& app, const SetupInputs& inputs, Lifecycle& lifecycle,
                 AppState& state) {
  if (auto added = config::add_remote_capability(
          inputs.access_control, inputs.wrapper_config.windows, inputs.capability_document);
      !added) {
    return added;
  }

  state.multi_window_state =
      std::make_unique<MultiWindowState>(inputs.shell_config, inputs.wrapper_config);
  state.windows = std::make_unique<Windows>(app, *state.multi_window_state);
  lifecycle.attach(*state.windows);

  // Until the notification service says it reports clicks, notifications are shown plainly and
  // pages guess clicks from window focus.
  state.notifications = std::make_unique<notify::Notifications>(
      app.notifier(), state.clock, [&app](std::string_view label) { return app.window(label); });
  state.notifications->connect();
  state.dock_badge = std::make_unique<notify::DockBadge>(app.launcher_badge());

  auto main_window = state.windows->open_configured_window(
      inputs.wrapper_config, inputs.shell_config, std::string(kMainWindowLabel));
  if (!main_window) return fail(main_window.error());

  // Armed with start-to-tray too: the tray may never reach a tray host.
  lifecycle.start_reveal_fallback(app, *main_window);
  return {};
}

}  // namespace vimo
