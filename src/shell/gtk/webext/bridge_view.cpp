// The web-process side of the page's channel to the app, loaded by WebKit into every web process
// of the app. The app hands each web view its label, and whether its pages have passkeys, by a
// message to that web view's page; this module keeps them with the page and, in the page's top
// frame only, at once and at the start of each later document there, before any script of the
// document runs, puts into the top frame's page world its native functions:
// - the command bridge's, which sends each call straight to the app as a message to the web view,
//   with the document's address as this process knows it; the shell's bridge object
//   (shell_bridge.js) takes it and calls nothing else;
// - where the web view has passkeys, the passkey channel's, likewise for the passkey shim's
//   requests (passkey_shim.js).
// A subframe never gets either: the engine names the web view a message comes from, not the
// frame, so only what the top frame holds may send.
//
// One call is one message between the two processes and its reply: no DOM events between worlds,
// no script in the path but the page's own call and its callback.
//
// The record could be handed over by running a script in the page from the app, but the engine
// then starts a JavaScript machine in the app's own process to hold each script's result, several
// megabytes for nothing; a message carries only text.
//
// Only GLib and the engine's module API here (with glib_ptr.h, a header alone), nothing of the
// app's libraries: the module is built uninstrumented also when the app is built with the
// sanitizers (the engine's web process is not instrumented), and every web process maps it. So the
// address is read from a private world's `location` through the engine's API rather than by a
// page script, which would bring the app's library of them.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "page_scripts/shell_names.h"
#include "shell/gtk/glib_ptr.h"

namespace {

using vimo::shell::gtk::GCharPtr;
using vimo::shell::gtk::GErrorPtr;
using vimo::shell::gtk::GObjectPtr;
namespace names = vimo::page_js;

constexpr const char* kLabelKey = "vimo-bridge-label";
constexpr const char* kPasskeysKey = "vimo-bridge-passkeys";
// Counts the top frame's documents (and the records handed to them); a native function serves
// only the document of its count.
constexpr const char* kGenerationKey = "vimo-bridge-generation";
// How much of an overlong command's name the refusal quotes.
constexpr std::size_t kMaxQuoted = 200;
// The passkey shim's answer to any request that does not reach the app.
constexpr const char* kPasskeyRefused = R"({"error":"NotAllowedError","message":""})";

// The module's own world, where the calling document's address is read; nothing else runs there.
WebKitScriptWorld* g_bridge_world = nullptr;
WebKitWebExtension* g_extension = nullptr;

// What one document's native function knows. The page may keep the function, or hand it to a
// same-origin window that outlives the document, and a call must not speak for whatever document
// the top frame shows by then: the function serves only while its record is the newest the top
// frame got. (A context is not held for that: the function lives in the context, which would then
// never go.)
struct Sender {
  guint64 page_id;
  guintptr generation;
  GObjectPtr<JSCValue> location;  // the private world's `location` of the document
};

void free_sender(gpointer data) {
  delete static_cast<Sender*>(data);
}

guintptr generation(WebKitWebPage* page) {
  return GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(page), kGenerationKey));
}

// The page of a call, while the calling document is still the top frame's; else none, and the
// call gets nothing, as from a page that is gone.
WebKitWebPage* current_page(const Sender& sender) {
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, sender.page_id);
  return page && generation(page) == sender.generation ? page : nullptr;
}

// The calling document's address at the moment of the call; none when it cannot be read.
GCharPtr address_of(const Sender& sender) {
  const auto href =
      GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(sender.location.get(), "href"));
  return GCharPtr(href && jsc_value_is_string(href.get()) ? jsc_value_to_string(href.get())
                                                          : nullptr);
}

// The reply text `{"ok":false,"error":<text>}`, written by the engine's JSON writer.
std::string error_reply(JSCContext* context, const std::string& text) {
  const auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context, text.c_str()));
  const GCharPtr quoted(jsc_value_to_json(value.get(), 0));
  return std::string(R"({"ok":false,"error":)") + (quoted.get() ? quoted.get() : "\"\"") + "}";
}

void call_back(JSCValue* callback, const std::string& reply) {
  const auto ignored = GObjectPtr<JSCValue>::adopt(
      jsc_value_function_call(callback, G_TYPE_STRING, reply.c_str(), G_TYPE_NONE));
}

// One call on its way to the app: its callback and what the callback gets when no reply comes.
struct Pending {
  GObjectPtr<JSCValue> callback;
  bool passkey;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  JSCValue* callback = pending->callback.get();
  GErrorPtr error;
  const auto reply = GObjectPtr<WebKitUserMessage>::adopt(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, error.out()));
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    call_back(callback, g_variant_get_string(parameters, nullptr));
  } else if (pending->passkey) {
    call_back(callback, kPasskeyRefused);
  } else {
    // The app answers every call it took; this is the transport failing (the web view is gone).
    call_back(callback, error_reply(jsc_value_get_context(callback),
                                    error.message("the app did not answer")));
  }
}

void send_to_view(WebKitWebPage* page, std::string_view name, GVariant* parameters,
                  JSCValue* callback, bool passkey) {
  // The engine's texts are UTF-8 (a lone surrogate comes out as U+FFFD), as a message needs.
  WebKitUserMessage* message = webkit_user_message_new(name.data(), parameters);
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply,
                                       new Pending{GObjectPtr<JSCValue>::ref(callback), passkey});
}

// send(command, args, callback): the page world's one door to the app's commands.
void send_command(JSCValue* command, JSCValue* args, JSCValue* callback, Sender* sender) {
  if (!jsc_value_is_function(callback)) return;
  WebKitWebPage* page = current_page(*sender);
  if (!page) return;
  JSCContext* context = jsc_value_get_context(callback);
  if (!jsc_value_is_string(command) || !jsc_value_is_string(args)) {
    call_back(callback, error_reply(context, "invalid bridge message: texts expected"));
    return;
  }
  const GCharPtr name(jsc_value_to_string(command));
  const GCharPtr record(jsc_value_to_string(args));
  const GCharPtr href = address_of(*sender);
  if (std::strlen(record.get()) > names::kBridgeMaxArguments) {
    std::string quoted = name.get();
    if (quoted.size() > kMaxQuoted) quoted = quoted.substr(0, kMaxQuoted) + "...";
    call_back(callback, error_reply(context, "invalid args `args` for command `" + quoted +
                                                 "`: " + std::string(names::kBridgeTooLong)));
  } else if (href.get()) {
    send_to_view(page, names::kBridgeCallMessage,
                 g_variant_new("(sss)", href.get(), name.get(), record.get()), callback, false);
  }
}

// send(request, callback): the passkey shim's door to the app. Requests are a few kilobytes; one
// longer than a command's argument record is no request of the shim's.
void send_passkey(JSCValue* request, JSCValue* callback, Sender* sender) {
  if (!jsc_value_is_function(callback)) return;
  WebKitWebPage* page = current_page(*sender);
  if (!page) return;
  const GCharPtr text(jsc_value_is_string(request) ? jsc_value_to_string(request) : nullptr);
  const GCharPtr href = address_of(*sender);
  if (!text.get() || !href.get() || std::strlen(text.get()) > names::kBridgeMaxArguments) {
    call_back(callback, kPasskeyRefused);
    return;
  }
  send_to_view(page, names::kPasskeyCallMessage, g_variant_new("(ss)", href.get(), text.get()),
               callback, true);
}

// Puts `{label, <name>: member}` (no label when `label` is null) into the page world's global
// `key`, where the page world's script of the shell takes it through its setter.
void set_record(JSCContext* context, std::string_view key, const char* label, const char* name,
                JSCValue* member) {
  const auto record = GObjectPtr<JSCValue>::adopt(jsc_value_new_object(context, nullptr, nullptr));
  if (label) {
    const auto label_value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context, label));
    jsc_value_object_set_property(record.get(), "label", label_value.get());
  }
  jsc_value_object_set_property(record.get(), name, member);
  jsc_context_set_value(context, std::string(key).c_str(), record.get());
  jsc_context_clear_exception(context);
}

// Hands the top frame's current document its records: the shell's scripts take them from the
// page world's globals (or through their setters when they started before this).
void tell_document(WebKitWebPage* page, WebKitFrame* frame) {
  const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(page), kLabelKey));
  if (!frame || !webkit_frame_is_main_frame(frame)) return;
  const guintptr count = generation(page) + 1;
  g_object_set_data(G_OBJECT(page), kGenerationKey, GSIZE_TO_POINTER(count));
  if (!label) return;
  const auto hidden = GObjectPtr<JSCContext>::adopt(
      webkit_frame_get_js_context_for_script_world(frame, g_bridge_world));
  const auto document = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context(frame));
  if (!hidden || !document) return;

  // The address of the moment of each call, read in the private world, where page scripts cannot
  // change what `location` says.
  const auto location =
      GObjectPtr<JSCValue>::adopt(jsc_context_get_value(hidden.get(), "location"));
  jsc_context_clear_exception(hidden.get());
  if (!location || !jsc_value_is_object(location.get())) return;
  const guint64 page_id = webkit_web_page_get_id(page);
  const auto command = GObjectPtr<JSCValue>::adopt(jsc_value_new_function(
      document.get(), nullptr, G_CALLBACK(send_command), new Sender{page_id, count, location},
      free_sender, G_TYPE_NONE, 3, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  set_record(document.get(), names::kBridgeNativeKey, label, "send", command.get());
  if (!g_object_get_data(G_OBJECT(page), kPasskeysKey)) return;
  const auto passkey = GObjectPtr<JSCValue>::adopt(jsc_value_new_function(
      document.get(), nullptr, G_CALLBACK(send_passkey), new Sender{page_id, count, location},
      free_sender, G_TYPE_NONE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  set_record(document.get(), names::kPasskeyNativeKey, nullptr, "send", passkey.get());
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) != names::kBridgeViewMessage) {
    return FALSE;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sb)"))) return TRUE;
  const char* label = nullptr;
  gboolean passkeys = FALSE;
  g_variant_get(parameters, "(&sb)", &label, &passkeys);
  g_object_set_data_full(G_OBJECT(page), kLabelKey, g_strdup(label), g_free);
  g_object_set_data(G_OBJECT(page), kPasskeysKey, GINT_TO_POINTER(passkeys ? 1 : 0));
  // The document the top frame shows now; later ones get it when they start. (Deprecated for
  // engines that may run the top frame in another process; this one keeps a page's frames in one.)
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* top = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  tell_document(page, top);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  tell_document(page, frame);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_extension = extension;
  g_bridge_world = webkit_script_world_new();
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
