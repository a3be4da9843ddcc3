#include "shell/gtk/gtk_bridge.h"

#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/log.h"
#include "page_scripts/page_scripts.h"
#include "page_scripts/shell_names.h"
#include "shell/bridge/protocol.h"
#include "shell/gtk/glib_ptr.h"

namespace vimo::shell::gtk {
namespace {

// On a content manager, once its first web view joined: 2 when its web views' pages have
// passkeys, else 1.
constexpr const char* kScriptsKey = "vimo-bridge-scripts";
// On a web view: its ViewRecord.
constexpr const char* kViewKey = "vimo-bridge-view";
constexpr const char* kPasskeyRefused = R"({"error":"NotAllowedError","message":""})";

// One web view of a bridge: what the web-process module needs to give its top frame the native
// functions.
struct ViewRecord {
  std::string label;
  bool passkeys;
};

// Error texts may carry bytes that are not UTF-8 (a file name); the page gets U+FFFD for them.
GCharPtr valid_utf8(const std::string& text) {
  return GCharPtr(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

// A call of a web view's page, answered by a reply to its message.
class PendingCall {
 public:
  explicit PendingCall(WebKitUserMessage* message)
      : m_message(GObjectPtr<WebKitUserMessage>::ref(message)) {}

  void answer(const std::string& text) const {
    GCharPtr valid = valid_utf8(text);
    webkit_user_message_send_reply(
        m_message.get(), webkit_user_message_new(webkit_user_message_get_name(m_message.get()),
                                                 g_variant_new_string(valid.get())));
  }

 private:
  GObjectPtr<WebKitUserMessage> m_message;
};

// Where a reply goes, made on the main thread: a command answering from a worker hands its only
// reference to the posted task, so the engine's objects are released there too.
bridge::ReplySink reply_sink(Executor& executor, WebKitUserMessage* message) {
  return [executor = &executor,
          pending = std::make_shared<const PendingCall>(message)](std::string reply_text) mutable {
    if (executor->on_main_thread()) return pending->answer(reply_text);
    executor->post([pending = std::move(pending), reply_text = std::move(reply_text)] {
      pending->answer(reply_text);
    });
  };
}

void add_script(WebKitUserContentManager* scripts, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, script);
  webkit_user_script_unref(script);
}

// A message, not a script: the engine would keep the result of a script in a JavaScript machine
// of its own in this process, several megabytes for a page that may never use the bridge. The
// module in the web process keeps the record with the web view's page and puts the native
// functions into the top frame (bridge_view.cpp), now and at the start of each later document.
void tell_page(WebKitWebView* view, const ViewRecord& record) {
  GCharPtr label(g_utf8_make_valid(record.label.data(), static_cast<gssize>(record.label.size())));
  webkit_web_view_send_message_to_page(
      view,
      webkit_user_message_new(page_js::kBridgeViewMessage.data(),
                              g_variant_new("(sb)", label.get(), record.passkeys)),
      nullptr, nullptr, nullptr);
}

// A page that moved to a new web process has a module there that does not know the web view yet.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  tell_page(view, *static_cast<const ViewRecord*>(data));
}

void free_record(gpointer data) {
  delete static_cast<ViewRecord*>(data);
}

std::optional<std::string_view> view_url_of(WebKitWebView* view) {
  // The web view's own string, valid until its next load; the routes read it at once.
  if (const char* uri = webkit_web_view_get_uri(view)) return uri;
  return std::nullopt;
}

}  // namespace

#ifdef VIMO_WEB_PROCESS_BUILD_DIR
namespace {

// Without its modules the app still runs, but its pages lack what they would bring; a missing
// one is worth a line, since nothing else would tell.
void report_missing_modules(const std::filesystem::path& folder, bool content_scripts) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    log_line("The web-process modules' folder " + folder.string() +
             " is missing: pages run without the command bridge, notifications, passkeys and "
             "extensions' content scripts");
    return;
  }
  std::vector<std::string> modules = {VIMO_BRIDGE_MODULE};
#ifdef VIMO_CONTENT_SCRIPTS_MODULE
  if (content_scripts) modules.emplace_back(VIMO_CONTENT_SCRIPTS_MODULE);
#else
  (void)content_scripts;
#endif
  std::string missing;
  for (const auto& module : modules) {
    if (std::filesystem::is_regular_file(folder / module, ec)) continue;
    missing += (missing.empty() ? "" : ", ") + (folder / module).string();
  }
  if (!missing.empty()) {
    log_line("Web-process modules are missing (" + missing +
             "): pages run without what they bring (the command bridge, notifications, passkeys "
             "or extensions' content scripts)");
  }
}

}  // namespace
#endif

std::optional<std::filesystem::path> web_process_module_dir(bool content_scripts) {
#ifdef VIMO_WEB_PROCESS_BUILD_DIR
  // The modules sit at the same place relative to the program wherever the install prefix was
  // (`cmake --install --prefix` chooses it after the build); a program in the build tree has
  // them in the build tree.
  const std::filesystem::path build = VIMO_WEB_PROCESS_BUILD_DIR;
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    log_line("Cannot find the program's own path, so no web-process modules: " + ec.message());
    return std::nullopt;
  }
  std::filesystem::path folder =
      program.string().starts_with(build.parent_path().string() + "/")
          ? build
          : (program.parent_path() / VIMO_WEB_PROCESS_FROM_PROGRAM).lexically_normal();
  if (content_scripts) folder /= "extensions";
  report_missing_modules(folder, content_scripts);
  return folder;
#else
  (void)content_scripts;
  return std::nullopt;
#endif
}

Status install_bridge(WebKitWebView* view, const std::string& label, bool passkeys) {
  if (g_object_get_data(G_OBJECT(view), kViewKey)) {
    return fail("the web view " + label + " already has a command bridge");
  }
  WebKitUserContentManager* scripts = webkit_web_view_get_user_content_manager(view);
  // A popup's web view joins its opener's content manager, and its channels.
  const int joined = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(scripts), kScriptsKey));
  if (joined == 0) {
    g_object_set_data(G_OBJECT(scripts), kScriptsKey, GINT_TO_POINTER(passkeys ? 2 : 1));
    add_script(scripts, std::string(page_js::shell_bridge.text));
  } else {
    passkeys = joined == 2;
  }
  auto* record = new ViewRecord{label, passkeys};
  g_object_set_data_full(G_OBJECT(view), kViewKey, record, free_record);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), record);
  // A popup's page may have loaded already while the app decided to take it.
  tell_page(view, *record);
  return {};
}

bool take_page_call(WebKitWebView* view, WebKitUserMessage* message, Executor& executor,
                    const PageCallRoutes& routes) {
  const std::string_view name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (name == page_js::kBridgeCallMessage) {
    auto reply = reply_sink(executor, message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
      reply(bridge::reply_error("invalid bridge message"));
      return true;
    }
    const char* href = nullptr;
    const char* command = nullptr;
    const char* args = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &href, &command, &args);
    bridge::Message call;
    call.href = href;
    call.command = command;
    call.args = args;
    routes.command(std::move(call), view_url_of(view), std::move(reply));
    return true;
  }
  if (name == page_js::kPasskeyCallMessage) {
    auto reply = reply_sink(executor, message);
    const auto* record =
        static_cast<const ViewRecord*>(g_object_get_data(G_OBJECT(view), kViewKey));
    // Only a web view with passkeys gives its page the means to send this.
    if (!record || !record->passkeys || !parameters ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
      reply(kPasskeyRefused);
      return true;
    }
    const char* href = nullptr;
    const char* request = nullptr;
    g_variant_get(parameters, "(&s&s)", &href, &request);
    routes.passkey(href, request, view_url_of(view), std::move(reply));
    return true;
  }
  return false;
}

}  // namespace vimo::shell::gtk
