#include "shell/gtk/webext/page_menu.h"

#include <string>

namespace vimo::shell::gtk::webext {

namespace {

// Selected text handed to the extensions at most, in UTF-16 code units as the page counts.
constexpr int kSelectionLimit = 65536;

// Read in a script world of our own, where the page's scripts cannot have replaced what is used.
WebKitScriptWorld* menu_world() {
  static WebKitScriptWorld* world = webkit_script_world_new();
  return world;
}

FrameOfContext g_frame_of = nullptr;

gboolean on_context_menu(WebKitWebPage* page, WebKitContextMenu* menu, WebKitWebHitTestResult* hit,
                         gpointer) {
  std::string selection;
  std::string frame_url;
  guint64 frame = 0;
  if (JSCValue* node = webkit_web_hit_test_result_get_js_node(hit, menu_world())) {
    // The node's value lives in the context of its own frame's document: that names the frame.
    JSCContext* context = jsc_value_get_context(node);
    if (g_frame_of) frame = g_frame_of(page, context, menu_world());
    JSCValue* read = jsc_context_evaluate(context,
                                          "(function (node, limit) {"
                                          "  const doc = node.ownerDocument || node;"
                                          "  const view = doc.defaultView;"
                                          "  const text = view ? String(view.getSelection()) : '';"
                                          "  return [text.slice(0, limit), String(doc.URL)];"
                                          "})",
                                          -1);
    JSCValue* result = jsc_value_function_call(read, JSC_TYPE_VALUE, node, G_TYPE_INT,
                                               kSelectionLimit, G_TYPE_NONE);
    if (result && jsc_value_is_array(result)) {
      for (guint index = 0; index < 2; ++index) {
        JSCValue* item = jsc_value_object_get_property_at_index(result, index);
        gchar* text = jsc_value_to_string(item);
        (index == 0 ? selection : frame_url) = text ? text : "";
        g_free(text);
        g_object_unref(item);
      }
    }
    jsc_context_clear_exception(context);
    if (result) g_object_unref(result);
    if (read) g_object_unref(read);
    g_object_unref(node);
  }
  webkit_context_menu_set_user_data(
      menu, g_variant_new("(sst)", selection.c_str(), frame_url.c_str(), frame));
  return FALSE;
}

}  // namespace

void watch_context_menu(WebKitWebPage* page, FrameOfContext frame_of) {
  g_frame_of = frame_of;
  g_signal_connect(page, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace vimo::shell::gtk::webext
