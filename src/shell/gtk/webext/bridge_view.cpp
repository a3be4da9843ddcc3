// The web-process side of the command bridge's tokens, loaded by WebKit into every web process of
// the app. The app hands each web view its token and label by a message to that web view's page;
// this module keeps them with the page and puts them into the bridge's private world of the
// page's top frame, at once and at the start of each later document there, before any script of
// the document runs. A subframe never gets them: its private world could reach the handler.
//
// The token could be handed over by running a script in the page from the app, but the engine
// then starts a JavaScript machine in the app's own process to hold each script's result, several
// megabytes for nothing; a message carries only text.
//
// Only GLib and the engine's module API here, nothing of the app's libraries: the module is built
// uninstrumented also when the app is built with the sanitizers (the engine's web process is not
// instrumented), and every web process maps it.
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <string_view>

#include "page_scripts/shell_names.h"

namespace {

constexpr const char* kTokenKey = "vimo-bridge-token";
constexpr const char* kLabelKey = "vimo-bridge-label";

// The private world of the app's relay and handlers. The app names it; the engine makes the
// app's world of a name this one when this one exists first, so it is made as the module starts,
// before any page of the process.
WebKitScriptWorld* g_bridge_world = nullptr;

// The relay takes the record through its setter, or finds it when it starts after this.
void tell_relay(WebKitWebPage* page, WebKitFrame* frame) {
  const auto* token = static_cast<const char*>(g_object_get_data(G_OBJECT(page), kTokenKey));
  const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(page), kLabelKey));
  if (!token || !label || !frame || !webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, g_bridge_world);
  if (!context) return;
  JSCValue* record = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* token_value = jsc_value_new_string(context, token);
  JSCValue* label_value = jsc_value_new_string(context, label);
  jsc_value_object_set_property(record, "token", token_value);
  jsc_value_object_set_property(record, "label", label_value);
  jsc_context_set_value(context, std::string(vimo::page_js::kBridgeViewKey).c_str(), record);
  jsc_context_clear_exception(context);
  for (JSCValue* value : {record, token_value, label_value})
    g_object_unref(value);
  g_object_unref(context);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) !=
      vimo::page_js::kBridgeViewMessage) {
    return FALSE;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) return TRUE;
  const char* token = nullptr;
  const char* label = nullptr;
  g_variant_get(parameters, "(&s&s)", &token, &label);
  g_object_set_data_full(G_OBJECT(page), kTokenKey, g_strdup(token), g_free);
  g_object_set_data_full(G_OBJECT(page), kLabelKey, g_strdup(label), g_free);
  // The document the top frame shows now; later ones get it when they start. (Deprecated for
  // engines that may run the top frame in another process; this one keeps a page's frames in one.)
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* top = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  tell_relay(page, top);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  tell_relay(page, frame);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_bridge_world =
      webkit_script_world_new_with_name(std::string(vimo::page_js::kBridgeWorld).c_str());
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
