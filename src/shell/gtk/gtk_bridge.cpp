#include "shell/gtk/gtk_bridge.h"

#include <sys/random.h>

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

const std::string kWorld(page_js::kBridgeWorld);
const std::string kPasskeyHandler(page_js::kPasskeyHandler);

constexpr const char* kEndpointKey = "vimo-bridge-endpoint";

// One web view served by a content manager's bridge, named in messages by its token.
struct BridgeMember {
  std::string token;
  std::string label;
  GWeakRef view;  // the web view may go before its content manager
  BridgeMember(std::string token_text, std::string label_text, WebKitWebView* web_view)
      : token(std::move(token_text)), label(std::move(label_text)) {
    g_weak_ref_init(&view, web_view);
  }
  ~BridgeMember() { g_weak_ref_clear(&view); }
  BridgeMember(const BridgeMember&) = delete;
  BridgeMember& operator=(const BridgeMember&) = delete;
};

// What the bridge of one content manager needs; lives as long as the content manager. A page's
// popups run in its content manager, so one endpoint serves the opener and its popups.
struct BridgeEndpoint {
  Executor* executor;
  // Shared with each web view's command signal: a web view may outlive its content manager's data.
  std::shared_ptr<const bridge::MessageHandler> handler;
  bridge::MessageHandler passkeys;  // empty: no passkey channel
  std::vector<std::unique_ptr<BridgeMember>> members;
};

void free_endpoint(gpointer data) {
  delete static_cast<BridgeEndpoint*>(data);
}

// 128 random bits as hex: the page world never sees a token, so it only has to be unguessable
// by pages in other web views of the same content manager.
Result<std::string> new_token() {
  unsigned char bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    return fail(std::string("no random bytes for the bridge token"));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 0xf];
  }
  return token;
}

// Error texts may carry bytes that are not UTF-8 (a file name); the page gets U+FFFD for them.
GCharPtr valid_utf8(const std::string& text) {
  return GCharPtr(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

// Where a reply goes, made on the main thread: a command answering from a worker hands its only
// reference to the posted task, so the engine's objects are released there too.
template <typename Pending>
bridge::ReplySink reply_sink(Executor* executor, std::shared_ptr<const Pending> pending) {
  return [executor, pending = std::move(pending)](std::string reply_text) mutable {
    if (executor->on_main_thread()) return pending->answer(reply_text);
    executor->post([pending = std::move(pending), reply_text = std::move(reply_text)] {
      pending->answer(reply_text);
    });
  };
}

// The engine's reply object of a passkey message and the script context the answer is made in.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : m_reply(webkit_script_message_reply_ref(reply)),
        m_context(GObjectPtr<JSCContext>::ref(context)) {}
  ~PendingReply() { webkit_script_message_reply_unref(m_reply); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const std::string& text) const {
    GCharPtr valid = valid_utf8(text);
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(m_context.get(), valid.get()));
    webkit_script_message_reply_return_value(m_reply, value.get());
  }

 private:
  WebKitScriptMessageReply* m_reply;
  GObjectPtr<JSCContext> m_context;
};

// A command call of a web view's page, answered by a reply to its message.
class PendingCall {
 public:
  explicit PendingCall(WebKitUserMessage* message)
      : m_message(GObjectPtr<WebKitUserMessage>::ref(message)) {}

  void answer(const std::string& text) const {
    GCharPtr valid = valid_utf8(text);
    webkit_user_message_send_reply(m_message.get(),
                                   webkit_user_message_new(page_js::kBridgeCallMessage.data(),
                                                           g_variant_new_string(valid.get())));
  }

 private:
  GObjectPtr<WebKitUserMessage> m_message;
};

// A passkey message, judged by the web view whose token it carries.
void receive_passkey(BridgeEndpoint* endpoint, JSCValue* value, WebKitScriptMessageReply* reply) {
  // The relay sends only texts; anything else is not ours.
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "invalid bridge message");
    return;
  }
  GCharPtr text(jsc_value_to_string(value));
  const auto split = bridge::split_view_token(text.get());
  const BridgeMember* member = nullptr;
  WebKitWebView* view = nullptr;
  if (split) {
    for (const auto& candidate : endpoint->members) {
      if (candidate->token != split->token) continue;
      view = static_cast<WebKitWebView*>(g_weak_ref_get(&candidate->view));
      member = candidate.get();
      break;
    }
  }
  if (!view) {
    webkit_script_message_reply_return_error_message(reply, "invalid bridge message");
    return;
  }
  // The web view's own string, valid while the reference is held.
  std::optional<std::string_view> view_url;
  if (const char* uri = webkit_web_view_get_uri(view)) view_url = uri;
  endpoint->passkeys(member->label, view_url, split->message,
                     reply_sink(endpoint->executor, std::make_shared<const PendingReply>(
                                                        reply, jsc_value_get_context(value))));
  g_object_unref(view);
}

gboolean on_passkey_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
  receive_passkey(static_cast<BridgeEndpoint*>(data), value, reply);
  return TRUE;
}

// Fails when the content manager has a foreign handler of that name.
Status register_handler(WebKitUserContentManager* scripts, const std::string& name,
                        GCallback callback, BridgeEndpoint* endpoint) {
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(scripts, name.c_str(),
                                                                              kWorld.c_str())) {
    return fail("the content manager has a foreign " + name + " handler");
  }
  const std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect(scripts, signal.c_str(), callback, endpoint);
  return {};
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

// One web view of a bridge: what the web-process module needs to hand its top frame the token and
// label, and where its page's command calls go.
struct ViewRecord {
  std::string token;
  std::string label;
  Executor* executor;
  std::shared_ptr<const bridge::MessageHandler> handler;
};

// A message, not a script: the engine would keep the result of a script in a JavaScript machine
// of its own in this process, several megabytes for a page that may never use the bridge. The
// module in the web process keeps the record with the web view's page and puts the bridge into
// the top frame (bridge_view.cpp), now and at the start of each later document.
void tell_page(WebKitWebView* view, const ViewRecord& record) {
  GCharPtr label(g_utf8_make_valid(record.label.data(), static_cast<gssize>(record.label.size())));
  webkit_web_view_send_message_to_page(
      view,
      webkit_user_message_new(page_js::kBridgeViewMessage.data(),
                              g_variant_new("(ss)", record.token.c_str(), label.get())),
      nullptr, nullptr, nullptr);
}

// A page that moved to a new web process has a module there that does not know the web view yet.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  tell_page(view, *static_cast<const ViewRecord*>(data));
}

// A command call from the top frame of this web view's page: the engine names the web view, the
// module only ever gives the top frame the means to send, and the address is the one the web
// process has for the calling document.
gboolean on_view_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  if (std::string_view(webkit_user_message_get_name(message)) != page_js::kBridgeCallMessage) {
    return FALSE;
  }
  const auto* record = static_cast<const ViewRecord*>(data);
  auto pending = std::make_shared<const PendingCall>(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
    pending->answer(bridge::reply_error("invalid bridge message"));
    return TRUE;
  }
  const char* href = nullptr;
  const char* command = nullptr;
  const char* args = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &href, &command, &args);
  std::optional<std::string_view> view_url;
  if (const char* uri = webkit_web_view_get_uri(view)) view_url = uri;
  (*record->handler)(record->label, view_url, bridge::write_message(href, command, args),
                     reply_sink(record->executor, std::move(pending)));
  return TRUE;
}

void free_record(gpointer data, GClosure*) {
  delete static_cast<ViewRecord*>(data);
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

Status install_bridge(WebKitWebView* view, const std::string& label, Executor& executor,
                      bridge::MessageHandler handler, bridge::MessageHandler passkeys) {
  WebKitUserContentManager* scripts = webkit_web_view_get_user_content_manager(view);
  auto* endpoint = static_cast<BridgeEndpoint*>(g_object_get_data(G_OBJECT(scripts), kEndpointKey));
  if (!endpoint) {
    endpoint =
        new BridgeEndpoint{&executor,
                           std::make_shared<const bridge::MessageHandler>(std::move(handler)),
                           std::move(passkeys),
                           {}};
    g_object_set_data_full(G_OBJECT(scripts), kEndpointKey, endpoint, free_endpoint);
    add_script(scripts, std::string(page_js::shell_bridge.text), nullptr);
    if (endpoint->passkeys) {
      if (auto registered =
              register_handler(scripts, kPasskeyHandler, G_CALLBACK(on_passkey_message), endpoint);
          !registered) {
        endpoint->passkeys = nullptr;
        log_line("No passkeys in " + label + ": " + registered.error());
      } else {
        add_script(scripts, std::string(page_js::passkey_relay.text), kWorld.c_str());
      }
    }
  }
  // Web views that are gone leave their tokens behind until the next web view joins.
  bool joined = false;
  std::erase_if(endpoint->members, [&](const std::unique_ptr<BridgeMember>& member) {
    auto* live = static_cast<WebKitWebView*>(g_weak_ref_get(&member->view));
    if (!live) return true;
    joined = joined || live == view;
    g_object_unref(live);
    return false;
  });
  if (joined) return fail("the web view " + label + " already has a command bridge");

  auto token = new_token();
  if (!token) return fail(token.error());
  auto* record = new ViewRecord{*token, label, endpoint->executor, endpoint->handler};
  // Both signals go with the web view; the record with the first.
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), record, free_record,
                        GConnectFlags(0));
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_view_message), record);
  // A popup's page may have loaded already while the app decided to take it.
  tell_page(view, *record);
  endpoint->members.push_back(std::make_unique<BridgeMember>(std::move(*token), label, view));
  return {};
}

}  // namespace vimo::shell::gtk
