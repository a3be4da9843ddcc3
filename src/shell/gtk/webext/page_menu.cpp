#include "shell/gtk/webext/content_module.h"

#include <string>

#include "page_scripts/page_scripts.h"

namespace vimo::shell::gtk::webext {

namespace {

// Selected text handed to the extensions at most, in UTF-16 code units as the page counts.
constexpr int kSelectionLimit = 65536;

// Read in a script world of our own, where the page's scripts cannot have replaced what is used.
WebKitScriptWorld* menu_world() {
  static WebKitScriptWorld* world = webkit_script_world_new();
  return world;
}

gboolean on_context_menu(WebKitWebPage* page, WebKitContextMenu* menu, WebKitWebHitTestResult* hit,
                         gpointer) {
  std::string selection;
  std::string frame_url;
  guint64 frame = 0;
  if (const auto node =
          GObjectPtr<JSCValue>::adopt(webkit_web_hit_test_result_get_js_node(hit, menu_world()))) {
    // The node's value lives in the context of its own frame's document: that names the frame.
    JSCContext* context = jsc_value_get_context(node.get());
    frame = module().frame_of_context(page, context, menu_world());
    const auto read = evaluate_page_script(context, page_js::context_menu_read);
    const auto result = GObjectPtr<JSCValue>::adopt(jsc_value_function_call(
        read.get(), JSC_TYPE_VALUE, node.get(), G_TYPE_INT, kSelectionLimit, G_TYPE_NONE));
    if (result && jsc_value_is_array(result.get())) {
      for (guint index = 0; index < 2; ++index) {
        const auto item = GObjectPtr<JSCValue>::adopt(
            jsc_value_object_get_property_at_index(result.get(), index));
        const GCharPtr text(jsc_value_to_string(item.get()));
        (index == 0 ? selection : frame_url) = text.get() ? text.get() : "";
      }
    }
    jsc_context_clear_exception(context);
  }
  webkit_context_menu_set_user_data(
      menu, g_variant_new("(sst)", selection.c_str(), frame_url.c_str(), frame));
  return FALSE;
}

}  // namespace

void watch_context_menu(WebKitWebPage* page) {
  g_signal_connect(page, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace vimo::shell::gtk::webext
