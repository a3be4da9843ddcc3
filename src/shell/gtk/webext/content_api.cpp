// The extension's API in a frame: made from extension_api.js and its namespace parts
// (extension_api_*.js) in the extension's world (at first use in a content script's world,
// extension_lazy_api.js), given a native function that sends its requests to the app as this
// process knows the sender, and kept as the context's `deliver` for the app's events, which reach
// the API of that frame and extension only.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "page_scripts/page_scripts.h"
#include "page_scripts/shell_names.h"
#include "shell/gtk/webext/content_module.h"

namespace vimo::shell::gtk::webext {

namespace {

// Asks the app; the reply comes back to `callback` in the extension's world.
struct Request {
  GObjectPtr<JSCValue> callback;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Request> request(static_cast<Request*>(data));
  // Without an answer the script hears that the app did not answer; why is no business of the
  // page's.
  GErrorPtr error;
  auto reply = GObjectPtr<WebKitUserMessage>::adopt(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, error.out()));
  std::string text = R"({"error":"The app did not answer"})";
  if (reply) {
    GVariant* parameters = webkit_user_message_get_parameters(reply.get());
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
      text = g_variant_get_string(parameters, nullptr);
    }
  }
  const auto ignored = GObjectPtr<JSCValue>::adopt(
      jsc_value_function_call(request->callback.get(), G_TYPE_STRING, text.c_str(), G_TYPE_NONE));
}

// Who is asking, as this process knows it: the extension of the world (or of the page's own
// origin), the frame and whether it is the extension's page.
struct Sender {
  std::string id;
  guint64 page_id;
  GObjectPtr<WebKitFrame> frame;
  ApiContext kind;
};

void send_to_app(const char* text, JSCValue* callback, Sender* sender) {
  WebKitWebExtension* web_extension = module().web_extension;
  if (!text || !callback || !web_extension) return;
  WebKitWebPage* page = webkit_web_extension_get_page(web_extension, sender->page_id);
  if (!page) return;
  const char* uri = webkit_frame_get_uri(sender->frame.get());
  const guint64 frame = frame_number(sender->frame.get());
  WebKitUserMessage* message = webkit_user_message_new(
      page_js::kExtensionMessage.data(),
      g_variant_new("(sstsb)", sender->id.c_str(), text, frame, uri ? uri : "",
                    static_cast<gboolean>(sender->kind == ApiContext::ExtensionPage)));
  auto* request = new Request{GObjectPtr<JSCValue>::ref(callback)};
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, request);
}

void free_sender(gpointer data) {
  delete static_cast<Sender*>(data);
}

// Calls `maker(first, send)`, or `maker(first, send, last)` when `last` is given, where `send`
// passes the context's requests to the app as `sender`, and returns what it gives when that is a
// function (the context's `deliver`); none otherwise.
GObjectPtr<JSCValue> call_with_sender(JSCContext* context, const GObjectPtr<JSCValue>& maker,
                                      JSCValue* first, std::unique_ptr<Sender> sender,
                                      JSCValue* last = nullptr) {
  const auto send = GObjectPtr<JSCValue>::adopt(
      jsc_value_new_function(context, nullptr, G_CALLBACK(send_to_app), sender.release(),
                             free_sender, G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE));
  GObjectPtr<JSCValue> deliver;
  if (maker && jsc_value_is_function(maker.get())) {
    std::vector<JSCValue*> arguments{first, send.get()};
    if (last) arguments.push_back(last);
    deliver = GObjectPtr<JSCValue>::adopt(jsc_value_function_callv(
        maker.get(), static_cast<guint>(arguments.size()), arguments.data()));
    if (deliver && !jsc_value_is_function(deliver.get())) deliver.reset();
  }
  jsc_context_clear_exception(context);
  return deliver;
}

std::unique_ptr<Sender> sender_of(const std::string& id, guint64 page_id, WebKitFrame* frame,
                                  ApiContext kind) {
  return std::make_unique<Sender>(Sender{id, page_id, GObjectPtr<WebKitFrame>::ref(frame), kind});
}

// The API's namespaces besides runtime and extension, one script for each group of them, in the
// order the API lists them. Each part leaves out what the context does not get; a content
// script's world is not given the parts that give it nothing, as evaluating them would cost it
// about a third more than making the rest of its API.
struct ApiPart {
  const page_js::PageScript* script;
  bool content_scripts;
};
constexpr std::array kApiParts{
    ApiPart{&page_js::extension_api_i18n, true}, ApiPart{&page_js::extension_api_storage, true},
    ApiPart{&page_js::extension_api_alarms, false}, ApiPart{&page_js::extension_api_tabs, false},
    ApiPart{&page_js::extension_api_surfaces, false}};

// The extension's API made in `context` (a world of `frame`), as its `deliver` function; none
// when the API could not be made.
GObjectPtr<JSCValue> build_api(const std::string& id, const std::string& info_text, guint64 page_id,
                               WebKitFrame* frame, JSCContext* context, ApiContext kind) {
  // Named, so that an error the API raises (an unhandled rejection) says where it came from.
  const auto api = evaluate_page_script(context, page_js::extension_api);
  const auto parts = GObjectPtr<JSCValue>::adopt(jsc_value_new_array(context, G_TYPE_NONE));
  guint given = 0;
  for (const ApiPart& part : kApiParts) {
    if (kind == ApiContext::ContentScript && !part.content_scripts) continue;
    const auto made = evaluate_page_script(context, *part.script);
    jsc_value_object_set_property_at_index(parts.get(), given++, made.get());
  }
  const auto info =
      GObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(context, info_text.c_str()));
  return call_with_sender(context, api, info.get(), sender_of(id, page_id, frame, kind),
                          parts.get());
}

// What a content script's world needs to make the API when its code first reaches for it.
struct LazyApi {
  std::string id;
  std::string info_text;
  guint64 page_id;
  GObjectPtr<WebKitFrame> frame;
};

JSCValue* build_lazy_api(LazyApi* lazy) {
  JSCContext* context = jsc_context_get_current();
  auto deliver = context ? build_api(lazy->id, lazy->info_text, lazy->page_id, lazy->frame.get(),
                                     context, ApiContext::ContentScript)
                         : GObjectPtr<JSCValue>();
  // The engine takes the returned reference over.
  return deliver ? JSC_VALUE(g_object_ref(deliver.get())) : jsc_value_new_null(context);
}

void free_lazy_api(gpointer data) {
  delete static_cast<LazyApi*>(data);
}

// Answers one event of the app once; an event nobody answers is answered when the API lets go
// of it, by the engine (as unhandled), and the app counts that as no answer.
void respond_to_app(const char* text, WebKitUserMessage* message) {
  if (!text || !g_object_get_data(G_OBJECT(message), "vimo-pending")) return;
  g_object_set_data(G_OBJECT(message), "vimo-pending", nullptr);
  reply_text(message, text);
}

}  // namespace

void make_api(const Extension& extension, WebKitWebPage* page, WebKitFrame* frame,
              JSCContext* context, ApiContext kind) {
  const guint64 page_id = webkit_web_page_get_id(page);
  GObjectPtr<JSCValue> deliver;
  if (kind == ApiContext::ExtensionPage) {
    const char* uri = webkit_frame_get_uri(frame);
    const bool background = webkit_frame_is_main_frame(frame) && !extension.background.empty() &&
                            uri && extension.background == uri;
    deliver = build_api(extension.id, background ? extension.background_info : extension.page_info,
                        page_id, frame, context, kind);
  } else {
    const auto lazy = evaluate_page_script(context, page_js::extension_lazy_api);
    const auto build = GObjectPtr<JSCValue>::adopt(
        jsc_value_new_function(context, nullptr, G_CALLBACK(build_lazy_api),
                               new LazyApi{extension.id, extension.content_info, page_id,
                                           GObjectPtr<WebKitFrame>::ref(frame)},
                               free_lazy_api, JSC_TYPE_VALUE, 0));
    deliver =
        call_with_sender(context, lazy, build.get(), sender_of(extension.id, page_id, frame, kind));
  }
  if (!deliver) return;
  module().instances.insert_or_assign(InstanceKey{page_id, frame_number(frame), extension.id},
                                      std::move(deliver));
}

void reply_text(WebKitUserMessage* message, const char* text) {
  webkit_user_message_send_reply(message, webkit_user_message_new(page_js::kExtensionEvent.data(),
                                                                  g_variant_new_string(text)));
}

// The app's event for one extension's API in one frame of this page: (id, frame, event), frame 0
// being the top frame.
void deliver_event(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sts)"))) {
    reply_text(message, R"({"listeners":0})");
    return;
  }
  const gchar* id = nullptr;
  guint64 frame = 0;
  const gchar* text = nullptr;
  g_variant_get(parameters, "(&st&s)", &id, &frame, &text);
  const auto& instances = module().instances;
  auto found = instances.find({webkit_web_page_get_id(page), frame, std::string(id)});
  if (found == instances.end()) {
    reply_text(message, R"({"listeners":0})");
    return;
  }
  // Held: the API may drop its instance (a new document) while it runs.
  const GObjectPtr<JSCValue> deliver = found->second;
  JSCContext* context = jsc_value_get_context(deliver.get());
  g_object_set_data(G_OBJECT(message), "vimo-pending", GINT_TO_POINTER(1));
  const auto respond = GObjectPtr<JSCValue>::adopt(
      jsc_value_new_function(context, nullptr, G_CALLBACK(respond_to_app), g_object_ref(message),
                             g_object_unref, G_TYPE_NONE, 1, G_TYPE_STRING));
  const auto done = GObjectPtr<JSCValue>::adopt(jsc_value_function_call(
      deliver.get(), G_TYPE_STRING, text, JSC_TYPE_VALUE, respond.get(), G_TYPE_NONE));
  jsc_context_clear_exception(context);
}

}  // namespace vimo::shell::gtk::webext
