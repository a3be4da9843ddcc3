#pragma once

// A configuration and a fake application for the tests that drive the whole application.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/application/application.h"
#include "app/config/shell_config.h"
#include "app/config/wrapper_config.h"
#include "app/lifecycle/lifecycle.h"
#include "app/window/multi_window_state.h"
#include "app/window/windows.h"
#include "fake_shell.h"
#include "temp_dir.h"

namespace vimo::testing {

inline config::WindowConfig window_config() {
  config::WindowConfig w;
  w.url = "https://app.example.com/app";
  w.width = 1200;
  w.height = 800;
  w.resizable = true;
  w.url_type = "web";
  w.hide_on_close = true;
  w.min_width = 380;
  w.min_height = 600;
  return w;
}

inline config::VimoConfig wrapper_config(config::WindowConfig window = window_config()) {
  config::VimoConfig c;
  c.windows.push_back(std::move(window));
  // Only this platform's member may reach a window.
  c.user_agent = {.macos = "MacAgent/1.0", .linux = "TestAgent/1.0", .windows = "WinAgent/1.0"};
  return c;
}

inline config::ShellConfig shell_config() {
  config::ShellConfig s;
  s.product_name = "Tavrix";
  s.identifier = "app.id";
  return s;
}

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The real Application over a fake shell whose events the test sends by hand. It is not
// started: a test opens the main window itself, and arms the reveal fallback when it needs it.
struct AppHarness {
  explicit AppHarness(config::VimoConfig wrapper = wrapper_config(),
                      shell::WrappingKeyStore* wrapping_keys = nullptr)
      : app(dir.path(), wrapping_keys),
        application(app, app.facilities, {shell_config(), std::move(wrapper), access_control, ""}),
        state(application.state()),
        windows(application.windows()),
        lifecycle(application.lifecycle()) {}

  std::shared_ptr<FakeWindow> open_main() {
    auto made = windows.open_configured_window(state.wrapper_config, state.shell_config, "vimo");
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return app.fake_window("vimo");
  }

  // What the shell does when a page of `label` finished loading `url`.
  void finish_load(const std::string& label, const std::string& url) {
    auto window = app.fake_window(label);
    application.on_page_load(*window, shell::LoadEvent::Finished, url);
  }

  TempDir dir;
  FakeApp app;
  acl::AccessControl access_control{{}};
  Application application;
  MultiWindowState& state;
  Windows& windows;
  Lifecycle& lifecycle;
};

}  // namespace vimo::testing
