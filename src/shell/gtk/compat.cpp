#include "shell/gtk/compat.h"

#include <cstring>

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

}  // namespace vimo::shell::gtk::compat
