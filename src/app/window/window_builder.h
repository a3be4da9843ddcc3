#pragma once

// Builds the app's windows: the main window, additional windows and the popups pages ask for.
// Every window, whatever its kind, is configured from the first window configuration; the label
// and WindowParams decide only the differences between the kinds.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/shell_config.h"
#include "app/config/wrapper_config.h"
#include "app/window/title_bar_color.h"
#include "shell/app.h"

namespace vimo {

// The inner size of a new window: the configured size, kept inside the primary monitor's work
// area (less 40 logical pixels of height for the system's bars) when the monitor is known.
shell::Size inner_size_rule(double width, double height,
                            const std::optional<shell::MonitorInfo>& monitor);

// The minimum inner size, only when a minimum is configured; a side without its own minimum
// takes the configured size.
std::optional<shell::Size> minimum_size_rule(const config::WindowConfig& window);

// The page object `vimoConfig` as compact JSON with keys in byte order. `site_styles` is forced
// on unless extensions keep their own value; popups carry "page_popup": true.
std::string page_object_text(const config::WindowConfig& window, bool popup, bool keep_site_styles);

// The proxy every web view uses: the `proxy_url` setting as an absolute URL; none when it is
// empty or not a URL.
std::optional<std::string> proxy_setting(const config::VimoConfig& wrapper);

// The scripts every page of a window gets at document start, in their fixed order.
std::vector<shell::UserScript> page_scripts(const config::VimoConfig& wrapper,
                                            const std::string& page_object);

}  // namespace vimo
