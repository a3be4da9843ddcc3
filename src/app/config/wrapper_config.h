#pragma once

// The wrapper configuration: which site the program wraps and how its windows and native additions
// behave. One JSON document compiled into the program ("vimo.json" in messages), read once at
// start-up; every other part works from that record or a copy (copies are deep: plain values).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/reader.h"
#include "base/json/value.h"
#include "base/result.h"

namespace vimo::config {

struct EmbeddedDocuments;

// One value per platform. All three keys are required in the document.
template <typename T>
struct PlatformSpecific {
  T macos{};
  T linux{};
  T windows{};

  // The value of the platform this program runs on. Every reader goes through here, so that no
  // part of the Linux build picks another platform's member by accident.
  [[nodiscard]] const T& here() const { return linux; }

  friend bool operator==(const PlatformSpecific&, const PlatformSpecific&) = default;
};

// One configured window. Fields in declaration order (which also numbers the array form);
// the initialisers are the defaults of the keys that may be missing.
struct WindowConfig {
  std::string url;
  bool hide_title_bar = false;
  bool transparent_title_bar = false;
  bool hide_window_decorations = false;
  bool fullscreen = false;
  bool maximize = false;
  double width = 0;
  double height = 0;
  bool resizable = false;
  // The document's text, not an enum: any other value reads fine and is refused, named, when
  // the window opens, and the page's configuration gets it back as it came.
  std::string url_type;  // "web" or "local"
  bool always_on_top = false;
  bool dark_mode = false;
  bool disabled_web_shortcuts = false;
  std::string activation_shortcut;
  bool hide_on_close = false;
  bool incognito = false;
  bool restore_last_url = true;
  bool password_autosave = false;
  std::optional<std::string> title;
  bool enable_wasm = false;
  bool new_window = false;
  bool start_to_tray = false;
  bool force_internal_navigation = false;
  std::string internal_url_regex;
  bool enable_find = false;
  bool navigation_buttons = false;
  bool hide_dock_icon = false;
  bool site_styles = true;
  std::uint32_t zoom = 100;
  double min_width = 0.0;
  double min_height = 0.0;
  bool ignore_certificate_errors = false;

  [[nodiscard]] bool is_web() const { return url_type == "web"; }
  [[nodiscard]] bool is_local() const { return url_type == "local"; }

  friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

struct VimoConfig {
  std::vector<WindowConfig> windows;  // the first entry configures every window
  PlatformSpecific<std::string> user_agent;
  PlatformSpecific<bool> system_tray;
  std::string system_tray_path;
  std::string proxy_url;
  std::string download_dir;
  bool basic_auth = false;
  bool multi_instance = false;
  bool multi_window = false;
  bool launch_at_login = false;
  std::vector<std::string> content_blocking;

  // No key in the document: chosen when the program is built (load_vimo_config), never read.
  std::optional<std::string> injected_script;
  std::optional<std::string> extensions_dir;
  bool runtime_identity = false;

  friend bool operator==(const VimoConfig&, const VimoConfig&) = default;
};

// Reads a wrapper document. Object or array form per record; undeclared keys are skipped; errors
// are the JSON reader's texts with line and column ("missing field `url` at line 3 column 5").
// The keyless fields come back empty and false.
Result<VimoConfig, json::Error> read_vimo_config(std::string_view text);

// What start-up reads: the embedded document, with the keyless fields set from the build. A
// failure is the whole line start-up prints: "Failed to parse vimo config: {reader error}".
Result<VimoConfig, std::string> load_vimo_config(const EmbeddedDocuments& documents);
// The same for the documents this program was built with.
Result<VimoConfig, std::string> load_vimo_config();

// The base of the page object `vimoConfig`: all 32 keys of `window`, floats as floats (1200 is
// written 1200.0), `zoom` as an integer, `title` as a string or null. Write it with
// json::write_compact(..., json::KeyOrder::Sorted) so that keys come in ascending byte order.
json::Value window_config_value(const WindowConfig& window);

}  // namespace vimo::config
