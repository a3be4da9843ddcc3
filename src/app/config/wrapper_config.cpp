/*
 * Turns the wrapper document into a VimoConfig, and the settings of one window back into JSON. The
 * record descriptions nest: vimo_config_type uses window_config_type and platform_specific_type,
 * so one json::read covers the whole document. load_vimo_config calls read_vimo_config, which
 * leaves the keyless fields empty, and only then fills them from the build's documents.
 * window_config_value repeats the keys of window_config_type by hand, so a key added to one list
 * has to be added to the other.
 */
#include "app/config/wrapper_config.h"

#include "app/config/embedded.h"
#include "base/json/record.h"

namespace vimo::config {

namespace {

// Builds a new description on each call and returns it by value. The calls below happen while
// vimo_config_type sets up its static, so each runs once per process.
template <typename T>
json::RecordType<PlatformSpecific<T>> platform_specific_type() {
  using P = PlatformSpecific<T>;
  // None of the three has a default, so a document that gives only "linux" is refused although
  // here() reads nothing else.
  return json::RecordType<P>("PlatformSpecific")
      .field("macos", &P::macos)
      .field("linux", &P::linux)
      .field("windows", &P::windows);
}

// The order of these fields is part of the format, because it numbers the array form: url is the
// first element, width the seventh, title the nineteenth. A field put in the middle would shift
// the later ones in existing array documents.
const json::RecordType<WindowConfig>& window_config_type() {
  using W = WindowConfig;
  using json::or_default;
  // Built on the first call and shared afterwards. The or_default values repeat the initialisers
  // of WindowConfig and must agree with them (zoom 100, restore_last_url and site_styles true);
  // otherwise a window read from a document and one made in code would differ.
  static const auto type =
      json::RecordType<W>("WindowConfig")
          .field("url", &W::url)
          .field("hide_title_bar", &W::hide_title_bar)
          .field("transparent_title_bar", &W::transparent_title_bar, or_default(false))
          .field("hide_window_decorations", &W::hide_window_decorations, or_default(false))
          .field("fullscreen", &W::fullscreen)
          .field("maximize", &W::maximize)
          .field("width", &W::width)
          .field("height", &W::height)
          .field("resizable", &W::resizable)
          .field("url_type", &W::url_type)
          .field("always_on_top", &W::always_on_top)
          .field("dark_mode", &W::dark_mode)
          .field("disabled_web_shortcuts", &W::disabled_web_shortcuts)
          .field("activation_shortcut", &W::activation_shortcut)
          .field("hide_on_close", &W::hide_on_close)
          .field("incognito", &W::incognito)
          .field("restore_last_url", &W::restore_last_url, or_default(true))
          .field("password_autosave", &W::password_autosave, or_default(false))
          // Optional in the object form (missing or null is none); the array form must reach it.
          .field("title", &W::title)
          .field("enable_wasm", &W::enable_wasm)
          .field("new_window", &W::new_window, or_default(false))
          .field("start_to_tray", &W::start_to_tray)
          .field("force_internal_navigation", &W::force_internal_navigation, or_default(false))
          .field("internal_url_regex", &W::internal_url_regex, or_default(std::string()))
          .field("enable_find", &W::enable_find, or_default(false))
          .field("navigation_buttons", &W::navigation_buttons, or_default(false))
          .field("hide_dock_icon", &W::hide_dock_icon, or_default(false))
          .field("site_styles", &W::site_styles, or_default(true))
          .field("zoom", &W::zoom, or_default(std::uint32_t{100}))
          .field("min_width", &W::min_width, or_default(0.0))
          .field("min_height", &W::min_height, or_default(0.0))
          .field("ignore_certificate_errors", &W::ignore_certificate_errors, or_default(false));
  return type;
}

const json::RecordType<VimoConfig>& vimo_config_type() {
  using V = VimoConfig;
  using json::or_default;
  // The five entries without or_default (windows, user_agent, system_tray, system_tray_path,
  // proxy_url) must be in the document. The fields set by the build are left out on purpose: a key
  // with such a name is undeclared and therefore skipped.
  static const auto type =
      json::RecordType<V>("VimoConfig")
          .field("windows", &V::windows, json::list(json::record(window_config_type())))
          .field("user_agent", &V::user_agent, json::record(platform_specific_type<std::string>()))
          .field("system_tray", &V::system_tray, json::record(platform_specific_type<bool>()))
          .field("system_tray_path", &V::system_tray_path)
          .field("proxy_url", &V::proxy_url)
          .field("download_dir", &V::download_dir, or_default(std::string()))
          .field("basic_auth", &V::basic_auth, or_default(false))
          .field("multi_instance", &V::multi_instance, or_default(false))
          .field("multi_window", &V::multi_window, or_default(false))
          .field("launch_at_login", &V::launch_at_login, or_default(false))
          .field("content_blocking", &V::content_blocking, or_default(std::vector<std::string>()));
  return type;
}

}  // namespace

// Returns the reader's error unchanged, so that a caller still has it as a json::Error;
// load_vimo_config is the one that turns it into text.
Result<VimoConfig, json::Error> read_vimo_config(std::string_view text) {
  auto config = json::read(text, vimo_config_type());
  if (!config) return fail(config.error());
  // Only the build sets these; a reader that left anything here would let a document turn on
  // extensions or an injected script.
  config->injected_script.reset();
  config->extensions_dir.reset();
  config->runtime_identity = false;
  return std::move(*config);
}

Result<VimoConfig, std::string> load_vimo_config(const EmbeddedDocuments& documents) {
  auto config = read_vimo_config(documents.wrapper_config);
  if (!config) return fail("Failed to parse vimo config: " + json::to_string(config.error()));
  // Copied into a string of its own, so the configuration does not depend on the documents
  // afterwards. Without a script in the build the field stays empty, as read_vimo_config left it.
  if (documents.injected_script) config->injected_script = std::string(*documents.injected_script);
  if (documents.extensions_dir) config->extensions_dir = std::string(*documents.extensions_dir);
  config->runtime_identity = documents.runtime_identity;
  return std::move(*config);
}

// Gives the object form under the keys that window_config_type reads. No key is ever dropped: a
// missing title is written as null, which reads back as none.
json::Value window_config_value(const WindowConfig& w) {
  json::Value v = json::Value::object();
  v.set("url", w.url)
      .set("hide_title_bar", w.hide_title_bar)
      .set("transparent_title_bar", w.transparent_title_bar)
      .set("hide_window_decorations", w.hide_window_decorations)
      .set("fullscreen", w.fullscreen)
      .set("maximize", w.maximize)
      .set("width", w.width)
      .set("height", w.height)
      .set("resizable", w.resizable)
      .set("url_type", w.url_type)
      .set("always_on_top", w.always_on_top)
      .set("dark_mode", w.dark_mode)
      .set("disabled_web_shortcuts", w.disabled_web_shortcuts)
      .set("activation_shortcut", w.activation_shortcut)
      .set("hide_on_close", w.hide_on_close)
      .set("incognito", w.incognito)
      .set("restore_last_url", w.restore_last_url)
      .set("password_autosave", w.password_autosave)
      .set("title", w.title ? json::Value(*w.title) : json::Value())
      .set("enable_wasm", w.enable_wasm)
      .set("new_window", w.new_window)
      .set("start_to_tray", w.start_to_tray)
      .set("force_internal_navigation", w.force_internal_navigation)
      .set("internal_url_regex", w.internal_url_regex)
      .set("enable_find", w.enable_find)
      .set("navigation_buttons", w.navigation_buttons)
      .set("hide_dock_icon", w.hide_dock_icon)
      .set("site_styles", w.site_styles)
      .set("zoom", w.zoom)
      .set("min_width", w.min_width)
      .set("min_height", w.min_height)
      .set("ignore_certificate_errors", w.ignore_certificate_errors);
  return v;
}

}  // namespace vimo::config
