#include "shell/gtk/gtk_bridge.h"

#include <memory>
#include <utility>

#include "page_scripts/shell_names.h"
#include "shell/bridge/scripts.h"
#include "shell/gtk/glib_ptr.h"

namespace vimo::shell::gtk {
namespace {

const std::string kWorld(page_js::kBridgeWorld);
const std::string kHandler(page_js::kBridgeHandler);

// What the message signal needs; lives as long as the content manager's signal connection.
struct BridgeEndpoint {
  std::string label;
  GWeakRef view;  // the web view may go before its content manager
  Executor* executor;
  BridgeMessageHandler handler;
};

void free_endpoint(gpointer data, GClosure*) {
  auto* endpoint = static_cast<BridgeEndpoint*>(data);
  g_weak_ref_clear(&endpoint->view);
  delete endpoint;
}

// The engine's reply object and the script context the answer is made in.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : m_reply(webkit_script_message_reply_ref(reply)),
        m_context(GObjectPtr<JSCContext>::ref(context)) {}
  ~PendingReply() { webkit_script_message_reply_unref(m_reply); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const std::string& text) const {
    // Error texts may carry bytes that are not UTF-8 (a file name); the page gets U+FFFD for them.
    GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(m_context.get(), valid.get()));
    webkit_script_message_reply_return_value(m_reply, value.get());
  }

 private:
  WebKitScriptMessageReply* m_reply;
  GObjectPtr<JSCContext> m_context;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* endpoint = static_cast<BridgeEndpoint*>(data);
  // The relay sends only texts; anything else is not ours.
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "invalid bridge message");
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));

  std::optional<std::string> view_url;
  if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&endpoint->view))) {
    if (const char* uri = webkit_web_view_get_uri(view)) view_url = uri;
    g_object_unref(view);
  }

  auto pending = std::make_shared<const PendingReply>(reply, jsc_value_get_context(value));
  Executor* executor = endpoint->executor;
  // The reply is made and the engine's objects released on the main thread: a command answering
  // from a worker hands its only reference to the posted task.
  bridge::ReplySink sink = [executor,
                            pending = std::move(pending)](std::string reply_text) mutable {
    if (executor->on_main_thread()) return pending->answer(reply_text);
    executor->post([pending = std::move(pending), reply_text = std::move(reply_text)] {
      pending->answer(reply_text);
    });
  };
  endpoint->handler(endpoint->label, view_url, text.get(), std::move(sink));
  return TRUE;
}

void add_script(WebKitUserContentManager* scripts, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, script);
  webkit_user_script_unref(script);
}

}  // namespace

Status install_bridge(WebKitWebView* view, const std::string& label, Executor& executor,
                      BridgeMessageHandler handler) {
  WebKitUserContentManager* scripts = webkit_web_view_get_user_content_manager(view);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          scripts, kHandler.c_str(), kWorld.c_str())) {
    return fail("the web view " + label + " already has a command bridge");
  }
  auto* endpoint = new BridgeEndpoint{label, {}, &executor, std::move(handler)};
  g_weak_ref_init(&endpoint->view, view);
  const std::string signal = "script-message-with-reply-received::" + kHandler;
  g_signal_connect_data(scripts, signal.c_str(), G_CALLBACK(on_message), endpoint, free_endpoint,
                        GConnectFlags(0));

  const bridge::BridgeScripts bridge = bridge::bridge_scripts(label);
  add_script(scripts, bridge.relay, kWorld.c_str());
  add_script(scripts, bridge.page, nullptr);
  return {};
}

}  // namespace vimo::shell::gtk
