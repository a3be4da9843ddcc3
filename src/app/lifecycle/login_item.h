#pragma once

// The login item: a freedesktop autostart entry "<identifier>.desktop" in the user's autostart
// folder, so that the desktop starts the app when the user logs in. It is rewritten only when
// its text changes and removed when starting at login is off.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vimo {

// One argument of an Exec line, quoted and escaped as the Desktop Entry Specification asks.
std::string quote_exec_argument(std::string_view argument);

std::string login_item_text(std::string_view name, std::string_view executable);

struct LoginItemInputs {
  bool launch_at_login = false;
  std::string identifier;
  std::string name;
  // The program's own file; an error is the system's text.
  Result<std::filesystem::path> executable;
  // $XDG_CONFIG_HOME, else $HOME/.config; none when neither is set.
  std::optional<std::filesystem::path> config_home;
};

// Failures print a line; start-up goes on in every case.
void update_login_item(const LoginItemInputs& inputs);

// The user's configuration folder from the environment, as the base-directory rules give it.
std::optional<std::filesystem::path> config_home_from_environment();
Result<std::filesystem::path> own_executable();

}  // namespace vimo
