/*
 * Fills gaps in GTK and WebKitGTK: it switches engine features by name, turns compositing off
 * where no render node is found, and catches the geometry a page asked for its popup. Compositing
 * is turned off both per view and through an environment variable. choose_rendering_path() records
 * in g_switch_set_here whether the app set that variable itself, and the two functions that
 * prepare a child's environment remove it only then.
 */
#include "shell/gtk/compat.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace vimo::shell::gtk::compat {

void set_title_after_titlebar(GtkWindow* window, const char* title) {
  gtk_window_set_title(window, title);
}

void enable_feature(WebKitSettings* settings, std::string_view identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    // Compares the text exactly, case included. The feature belongs to the list, which is
    // therefore released only after the loop.
    if (identifier == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
  webkit_feature_list_unref(features);
}

void apply_browser_arguments(WebKitSettings* settings, const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    if (argument == "--enable-unsafe-webgpu") enable_feature(settings, "WebGPU");
  }
}

namespace {

constexpr const char* kCompositingSwitch = "WEBKIT_DISABLE_COMPOSITING_MODE";
constexpr const char* kDriFolder = "/dev/dri";

// Set once on the main thread before any other thread starts, read afterwards.
bool g_switch_set_here = false;

// A folder that cannot be opened gives an empty iteration through `ec`, and so counts as no GPU.
// An entry "renderD128" counts as one, "card0" does not.
bool has_gpu_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dri, ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

void apply_rendering_policy(WebKitSettings* settings) {
  // The folder is scanned once, for the first view; later views reuse that result.
  static const bool gpu = has_gpu_render_node(kDriFolder);
  if (!gpu) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

bool sets_compositing_switch(const std::filesystem::path& dri, const char* user_value) {
  // Any value of the user's counts as set, even "0", since only null is tested.
  return user_value == nullptr && !has_gpu_render_node(dri);
}

void choose_rendering_path() {
  if (g_switch_set_here || !sets_compositing_switch(kDriFolder, g_getenv(kCompositingSwitch))) {
    return;
  }
  g_setenv(kCompositingSwitch, "1", TRUE);
  // Marks the value as the app's own, so that one set by the user still reaches child programs.
  g_switch_set_here = true;
}

void keep_own_switch_from(GAppLaunchContext* context) {
  if (g_switch_set_here) g_app_launch_context_unsetenv(context, kCompositingSwitch);
}

// Works on a copy, leaving the app's own environment as it is. The caller owns the returned array
// and frees it with g_strfreev().
GStrv environment_for_children() {
  GStrv environment = g_get_environ();
  return g_switch_set_here ? g_environ_unsetenv(environment, kCompositingSwitch) : environment;
}

// The signal handler and the idle both hold a bare `this`, so the watch must stay at one address
// and undo both before it goes.
PopupFeatureWatch::PopupFeatureWatch(WebKitWebView* popup)
    : m_properties(
          GObjectPtr<WebKitWindowProperties>::ref(webkit_web_view_get_window_properties(popup))) {
  m_handler = g_signal_connect(m_properties.get(), "notify::geometry",
                               G_CALLBACK(&PopupFeatureWatch::on_geometry), this);
  // The engine answers `create` and copies the features within the message being handled now;
  // a high-priority idle runs before the next one.
  m_settle = g_idle_add_full(G_PRIORITY_HIGH, &PopupFeatureWatch::on_settled, this, nullptr);
}

// on_settled() zeroes both ids, so only what is still pending is removed here.
PopupFeatureWatch::~PopupFeatureWatch() {
  if (m_settle) g_source_remove(m_settle);
  if (m_handler) g_signal_handler_disconnect(m_properties.get(), m_handler);
}

void PopupFeatureWatch::on_geometry(WebKitWindowProperties* properties, GParamSpec*,
                                    PopupFeatureWatch* self) {
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(properties, &geometry);
  // A part the page left out stays 0; so does a width or height of 0, which means "default".
  if (geometry.width > 0 || geometry.height > 0) {
    // One named part is enough: a width of 400 alone gives a size of 400 by 0, so a 0 in one
    // dimension means it was not given.
    self->m_requested.size =
        Size{static_cast<double>(geometry.width), static_cast<double>(geometry.height)};
  }
  if (geometry.x != 0 || geometry.y != 0) {
    self->m_requested.position =
        Position{static_cast<double>(geometry.x), static_cast<double>(geometry.y)};
  }
}

gboolean PopupFeatureWatch::on_settled(gpointer data) {
  auto* self = static_cast<PopupFeatureWatch*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id is cleared for the destructor.
  // Disconnecting freezes m_requested before the engine writes the window's real frame.
  self->m_settle = 0;
  g_signal_handler_disconnect(self->m_properties.get(), std::exchange(self->m_handler, 0));
  return G_SOURCE_REMOVE;
}

}  // namespace vimo::shell::gtk::compat
