#include "shell/gtk/compat.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace vimo::shell::gtk::compat {

void set_title_after_titlebar(GtkWindow* window, const char* title) {
  gtk_window_set_title(window, title);
}

void apply_browser_arguments(WebKitSettings* settings, const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    if (argument != "--enable-unsafe-webgpu") continue;
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      if (std::strcmp(webkit_feature_get_identifier(feature), "WebGPU") == 0) {
        webkit_settings_set_feature_enabled(settings, feature, TRUE);
      }
    }
    webkit_feature_list_unref(features);
  }
}

namespace {

bool has_gpu_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

void apply_rendering_policy(WebKitSettings* settings) {
  static const bool gpu = has_gpu_render_node();
  if (!gpu) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

PopupGeometry requested_popup_geometry(WebKitWebView* popup, GtkWindow* opener) {
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(popup), &geometry);
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  gtk_window_get_size(opener, &width, &height);
  gtk_window_get_position(opener, &x, &y);
  PopupGeometry named;
  if (geometry.width > 0 && geometry.height > 0 &&
      (geometry.width != width || geometry.height != height)) {
    named.size = Size{static_cast<double>(geometry.width), static_cast<double>(geometry.height)};
  }
  if (geometry.x != x || geometry.y != y) {
    named.position = Position{static_cast<double>(geometry.x), static_cast<double>(geometry.y)};
  }
  return named;
}

}  // namespace vimo::shell::gtk::compat
