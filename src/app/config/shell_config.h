#pragma once

// The shell configuration: the application's identity and the settings of the window shell. A
// second JSON document compiled in beside the wrapper configuration.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/reader.h"
#include "base/json/value.h"
#include "base/result.h"

namespace vimo::config {

struct EmbeddedDocuments;

struct ShellSecurity {
  std::optional<std::string> content_security_policy;  // none: the shell adds no policy
  json::Value headers = json::Value::object();         // extra headers of the shell's own pages
};

struct ShellAppSettings {
  std::vector<json::Value> windows;  // windows the shell would make itself; the program makes all
  bool global_page_api = false;      // the shell's global object in pages (pages use the bridge)
  ShellSecurity security;
};

struct Size {
  double width = 0;
  double height = 0;
};
struct Position {
  double x = 0;
  double y = 0;
};

// Values used only when an installable package is made.
struct DiskImageLayout {
  Size window_size;
  Position app_position;
  Position applications_link_position;
};
struct BundleSettings {
  std::vector<std::string> targets;
  std::vector<std::string> icon;
  std::vector<std::string> resources;
  std::string signing_identity;
  bool hardened_runtime = false;
  std::string entitlements;
  std::string info_plist;
  DiskImageLayout disk_image;
};

struct ShellConfig {
  std::optional<std::string> product_name;  // none: data folder "vimo"
  // Reverse-domain identifier: names the data folder (with the run-time identity), the login
  // item and the window group. Checked when read, since it becomes part of file names.
  std::string identifier;
  std::string version;
  std::string main_executable;
  std::string frontend_dir;
  ShellAppSettings app;
  BundleSettings bundle;
};

// A reverse-domain identifier: at least two dot-separated labels of ASCII letters, digits and
// '-', no label empty or starting or ending with '-'.
[[nodiscard]] bool is_valid_identifier(std::string_view identifier);

Result<ShellConfig, json::Error> read_shell_config(std::string_view text);

// What start-up reads; a failure is the whole line it prints:
// "Failed to parse shell config: {reader error}".
Result<ShellConfig, std::string> load_shell_config(const EmbeddedDocuments& documents);
Result<ShellConfig, std::string> load_shell_config();

}  // namespace vimo::config
