/*
 * Connects a WebKitGTK view to a command bridge and decides which pages may call it. create()
 * builds the window, view and scripts in order, and on_message() then turns each user message of
 * the view into a bridge call or a passkey refusal. The access check and the signal handler both
 * keep the host's address, so the object lives on the heap and must stay alive while its view can
 * still send messages.
 */
#include "bridge_host.h"

#include "page_scripts/page_scripts.h"
#include "shell/gtk/gtk_bridge.h"

namespace vimo::testing {

BridgeHost::BridgeHost(std::string allowed_prefix, std::vector<bridge::Command> commands)
    : m_allowed_prefix(std::move(allowed_prefix)),
      m_bridge(
          [this](std::string_view command, std::string_view, std::string_view page_url) -> Status {
            // An empty Status admits the call. Only the start of the page's address decides; the
            // command name serves the error text.
            if (page_url.starts_with(m_allowed_prefix)) return {};
            return fail("Command " + std::string(command) + " not allowed by ACL");
          },
          bridge::CommandTable({std::move(commands)}), m_executor) {}

Result<std::unique_ptr<BridgeHost>> BridgeHost::create(std::string allowed_prefix,
                                                       std::vector<bridge::Command> commands) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<BridgeHost> host(new BridgeHost(std::move(allowed_prefix), std::move(commands)));
  // The bridge's web-process module, as the app's web contexts load it.
  if (auto modules = shell::gtk::web_process_module_dir()) {
    // The directory is set on the default context before the view is made, because a web process
    // picks up its extensions when it starts.
    webkit_web_context_set_web_extensions_directory(webkit_web_context_get_default(),
                                                    modules->c_str());
  }
  host->m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  // The content manager can only be given at construction, hence g_object_new with the property.
  host->m_view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", scripts, nullptr));
  // The view holds its own reference, and scripts() later gets the manager back from it.
  g_object_unref(scripts);
  gtk_container_add(GTK_CONTAINER(host->m_window), GTK_WIDGET(host->m_view));
  auto installed = shell::gtk::install_bridge(host->m_view, "vimo");
  if (!installed) return fail(installed.error());
  // The raw pointer stays valid when the unique_ptr is returned, since moving it does not move the
  // host.
  g_signal_connect(host->m_view, "user-message-received", G_CALLBACK(&BridgeHost::on_message),
                   host.get());
  WebKitUserScript* native = webkit_user_script_new(
      std::string(page_js::native_handle.text).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  // The manager takes its own reference, so the local one is dropped right after.
  webkit_user_content_manager_add_script(host->scripts(), native);
  webkit_user_script_unref(native);
  return host;
}

gboolean BridgeHost::on_message(WebKitWebView* view, WebKitUserMessage* message, BridgeHost* host) {
  const shell::gtk::PageCallRoutes routes{
      [host](bridge::Message call, std::optional<std::string_view> view_url,
             bridge::ReplySink reply) {
        // The label is set here, before the bridge sees the call, so each command runs as coming
        // from window "vimo".
        call.label = "vimo";
        host->m_bridge.on_message(std::move(call), view_url, std::move(reply));
      },
      // This window has no passkeys.
      [](std::string_view, std::string_view, std::optional<std::string_view>,
         const bridge::ReplySink& reply) { reply(R"({"error":"NotAllowedError","message":""})"); }};
  return shell::gtk::take_page_call(view, message, host->m_executor, routes);
}

}  // namespace vimo::testing
