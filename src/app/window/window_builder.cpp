#include "app/window/window_builder.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/window/labels.h"
#include "app/window/last_url.h"
#include "app/window/title_bar_color.h"
#include "app/window/window_chrome.h"
#include "app/window/windows.h"
#include "base/fs/atomic_file.h"
#include "base/json/value.h"
#include "base/log.h"
#include "base/main_thread.h"
#include "base/text/utf8.h"
#include "base/url/url.h"
#include "page_scripts/page_scripts.h"
#include "page_scripts/shell_names.h"

namespace vimo {

namespace {

constexpr double kSystemBarsHeight = 40;

std::string data_folder_name(const config::VimoConfig& wrapper, const config::ShellConfig& shell) {
  if (wrapper.runtime_identity) return shell.identifier;
  if (shell.product_name) return *shell.product_name;
  return "vimo";
}

shell::TitleBarStyle title_bar_style(const config::WindowConfig& window) {
  if (window.hide_title_bar) return shell::TitleBarStyle::Overlay;
  if (window.transparent_title_bar) return shell::TitleBarStyle::Transparent;
  return shell::TitleBarStyle::Visible;
}

}  // namespace

shell::Size inner_size_rule(double width, double height,
                            const std::optional<shell::MonitorInfo>& monitor) {
  if (!monitor || monitor->scale_factor <= 0) return {width, height};
  const double logical_width = monitor->work_area_pixels.width / monitor->scale_factor;
  const double logical_height = monitor->work_area_pixels.height / monitor->scale_factor;
  if (logical_width > 0 && logical_height > kSystemBarsHeight) {
    return {std::min(width, logical_width), std::min(height, logical_height - kSystemBarsHeight)};
  }
  return {width, height};
}

std::optional<shell::Size> minimum_size_rule(const config::WindowConfig& window) {
  if (window.min_width <= 0 && window.min_height <= 0) return std::nullopt;
  return shell::Size{window.min_width > 0 ? window.min_width : window.width,
                     window.min_height > 0 ? window.min_height : window.height};
}

std::string page_object_text(const config::WindowConfig& window, bool popup,
                             bool keep_site_styles) {
  json::Value object = config::window_config_value(window);
  if (!keep_site_styles) object.set("site_styles", true);
  if (popup) object.set("page_popup", true);
  return json::write_compact(object, json::KeyOrder::Sorted);
}

std::optional<std::string> proxy_setting(const config::VimoConfig& wrapper) {
  if (wrapper.proxy_url.empty()) return std::nullopt;
  auto proxy = url::Url::parse(wrapper.proxy_url);
  if (!proxy) return std::nullopt;
  return std::string(proxy->href());
}

std::vector<shell::UserScript> page_scripts(const config::VimoConfig& wrapper,
                                            const std::string& page_object) {
  std::vector<shell::UserScript> scripts;
  // The configuration comes first, in every frame, so that every later script can read it.
  scripts.push_back({"window.vimoConfig = " + page_object, shell::ScriptFrames::All});
  const auto main_frame = [&scripts](const page_js::PageScript& script) {
    scripts.push_back({std::string(script.text), shell::ScriptFrames::MainOnly});
  };
  const auto all_frames = [&scripts](const page_js::PageScript& script) {
    scripts.push_back({std::string(script.text), shell::ScriptFrames::All});
  };
  const config::WindowConfig& first = wrapper.windows.front();
  // The link policy runs in every frame: a subframe hands its external links to the top page.
  all_frames(page_js::link_policy);
  all_frames(page_js::auth_links);
  all_frames(page_js::frame_links);
  main_frame(page_js::native_handle);
  main_frame(page_js::inject_style);
  if (first.enable_find) main_frame(page_js::find);
  main_frame(page_js::toast);
  main_frame(page_js::fullscreen_polyfill);
  main_frame(page_js::keys);
  main_frame(page_js::links);
  main_frame(page_js::context_menu);
  main_frame(page_js::notifications);
  main_frame(page_js::style);
  main_frame(page_js::theme);
  if (first.transparent_title_bar && !first.hide_title_bar) main_frame(page_js::title_bar_color);
  // Neither of these windows gets the passkey handler, so the page keeps the engine's own path.
  if (!first.ignore_certificate_errors && !first.incognito) main_frame(page_js::passkey_shim);
  // A user script written against the shell's page API finds it under its usual name.
  if (wrapper.injected_script &&
      wrapper.injected_script->find(page_js::kShellGlobalApi) != std::string::npos) {
    main_frame(page_js::native_alias);
  } else if (first.is_local()) {
    main_frame(page_js::native_alias_local);
  }
  // The site's own extra script runs last, after every script of ours; an empty one still takes
  // its place.
  scripts.push_back({wrapper.injected_script.value_or(""), shell::ScriptFrames::MainOnly});
  return scripts;
}

Result<std::shared_ptr<shell::Window>> Windows::build_window(
    const config::VimoConfig& wrapper, const config::ShellConfig& shell_config,
    WindowParams params) {
  expect_main_thread(m_app.executor());
  const bool popup = params.features.has_value();
  const bool main_window = params.label == kMainWindowLabel;

  // Data folder.
  auto user_data = m_paths.user_data_dir();
  if (!user_data) return fail("Failed to resolve config dir: " + user_data.error());
  const auto folder = *user_data / data_folder_name(wrapper, shell_config);
  // Private like every folder of the app's (see make_private).
  if (auto made = create_private_directories(folder); !made) {
    return fail("Can't create dir " + folder.string() + ": " + made.error().code.message());
  }

  if (wrapper.windows.empty()) {
    return fail(std::string("vimo.json must define at least one window configuration"));
  }
  const config::WindowConfig& window = wrapper.windows.front();

  // Last and deferred addresses.
  std::optional<std::string> last_address;
  if (main_window && restores_last_url(window)) last_address = read_last_url(m_paths);
  std::optional<std::string> deferred_address;
  if (main_window && window.is_web() && (wrapper.basic_auth || window.ignore_certificate_errors)) {
    if (last_address) {
      deferred_address = last_address;
    } else if (auto parsed = url::Url::parse(window.url)) {
      deferred_address = std::string(parsed->href());
    }
  }
  const std::string start_address = last_address ? *last_address : params.url;
  std::string builder_address = deferred_address ? "about:blank" : start_address;

  // Extensions run in every window but popups, which share their opener's. While they or their
  // background pages are still loading, the main window's first web page waits at "about:blank",
  // so that it gets their scripts; loading that blank page launches the window's web process
  // meanwhile, alongside the background pages'. With nothing left to wait for, the site loads at
  // once: the blank page would only hold it up.
  std::optional<bool> extensions_ready;
  if (!popup && m_extensions && m_app.executor().on_main_thread()) {
    extensions_ready = m_extensions->new_tab();
  }
  const bool tab = extensions_ready.has_value();
  std::optional<std::string> extension_address;
  if (tab && !*extensions_ready && main_window && builder_address == start_address) {
    auto parsed = url::Url::parse(start_address);
    if (parsed && (parsed->protocol() == "http:" || parsed->protocol() == "https:")) {
      extension_address = std::string(parsed->href());
      builder_address = "about:blank";
    }
  }

  // The sites' own styles are the extensions' business once extensions are hosted.
  const std::string page_object =
      page_object_text(window, popup, /*keep_site_styles=*/wrapper.extensions_dir.has_value());

  shell::WindowSpec spec;
  spec.label = params.label;
  spec.url = builder_address;
  spec.title = window.title.value_or("");
  spec.visible = params.visible;
  spec.user_agent = wrapper.user_agent.here();
  spec.resizable = window.resizable;
  spec.maximized = window.maximize;
  spec.inner_size = inner_size_rule(window.width, window.height, m_app.primary_monitor());
  spec.always_on_top = window.always_on_top;
  spec.incognito = window.incognito;
  spec.min_inner_size = minimum_size_rule(window);
  // The configurations live in the window state as long as the app does.
  spec.on_new_window = [this,
                        new_window = window.new_window](const shell::NewWindowRequest& request) {
    return handle_new_window(request, m_state.wrapper_config, m_state.shell_config, new_window);
  };
  spec.user_scripts = page_scripts(wrapper, page_object);
  // The channel of the passkey shim, for the same windows.
  spec.passkeys = !window.ignore_certificate_errors && !window.incognito;

  if (window.enable_wasm) {
    spec.browser_arguments = {"--enable-features=SharedArrayBuffer", "--enable-unsafe-webgpu"};
  }
  spec.title_bar = title_bar_style(window);
  if (window.transparent_title_bar && !window.hide_title_bar && main_window) {
    if (auto color = remembered_title_bar_color(m_paths)) spec.background_color = color;
  }
  spec.theme = window.dark_mode ? shell::Theme::Dark : shell::Theme::System;
  const bool tabbed = !popup && wrapper.multi_window;
  if (tabbed || popup) {
    // A title of nothing but Unicode white space keeps the window's title; any other is shown
    // as it comes.
    spec.on_title_changed = [](shell::Window& target, const std::string& title) {
      if (text::is_blank(title)) return;
      target.set_title(title);
    };
  }
  if (tab) {
    // The extensions hear of every title, whatever the window does with it.
    spec.on_title_changed = [this, shown = std::move(spec.on_title_changed)](
                                shell::Window& target, const std::string& title) {
      if (shown) shown(target, title);
      m_extensions->tab_title_changed(target, title);
    };
  }
  if (popup) {
    if (!m_app.executor().on_main_thread()) {
      return fail(std::string("the new-window configuration must run on the main thread"));
    }
    const PopupFeatures& features = *params.features;
    if (features.width || features.height) {
      spec.inner_size = shell::Size{features.width.value_or(spec.inner_size->width),
                                    features.height.value_or(spec.inner_size->height)};
    }
    spec.position = features.position;
    spec.popup = features.opener;
    spec.focused = true;
  }

  // Sign-in and certificate trust are for the configured site only: the remembered address may
  // be wherever a redirect or a sign-in flow last took the window.
  std::optional<std::string> auth_host;
  if (deferred_address) {
    // Setup refuses web addresses without a host, so a missing one is our own fault.
    auto parsed = url::Url::parse(window.url);
    if (!parsed || parsed->hostname().empty()) {
      return fail(std::string("web URLs must have a host"));
    }
    auth_host = std::string(parsed->hostname());
  }
  spec.chrome = window_chrome(m_app, wrapper,
                              popup         ? WindowKind::Popup
                              : main_window ? WindowKind::Main
                                            : WindowKind::Additional,
                              auth_host);

  auto built = m_app.create_window(std::move(spec));
  if (!built) return fail(built.error());
  std::shared_ptr<shell::Window> made = *built;

  if (params.visible) apply_initial_fullscreen(*made);
  made->webview().set_history_gestures(true);
  // Each window built with extensions is one of their tabs; popups share their opener's.
  if (tab) m_extensions->add_tab(made);

  // The first page that waited at "about:blank", for the extensions or for the sign-in and
  // certificate answers, gets the extensions' scripts either way.
  const auto first_load = [weak = std::weak_ptr<shell::Window>(made)](std::string address) {
    return [weak, address = std::move(address)] {
      auto target = weak.lock();
      if (!target || target->is_closed()) return;
      if (auto loaded = target->webview().load_url(address); !loaded) {
        log_line("Failed to open the page: " + loaded.error());
      }
    };
  };
  if (extension_address) m_extensions->when_ready(first_load(*extension_address));
  if (deferred_address) {
    // After the build, once the window's sign-in and certificate answers are in place.
    auto queue = [&executor = m_app.executor(), load = first_load(*deferred_address)] {
      executor.post(load);
    };
    if (tab) {
      m_extensions->when_ready(std::move(queue));
    } else {
      queue();
    }
  }
  return made;
}

}  // namespace vimo
