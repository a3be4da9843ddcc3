/*
 * Carries text between the app and an extension's scripts in a web view as WebKitUserMessages.
 * Outgoing events and script runs put their callback on the heap and send it along as user data;
 * the matching completion handler takes it back, unpacks the answer and calls it. Incoming
 * requests are checked by name and type, then handed on with a reply closure that answers the same
 * message. The rest ties a web view to one extension origin: deriving it from an address, storing
 * it on the view and refusing navigations that leave it.
 */
#include "shell/gtk/extension_channel.h"

#include <memory>
#include <utility>

#include "base/json/record.h"
#include "base/json/value.h"
#include "page_scripts/shell_names.h"
#include "shell/gtk/glib_ptr.h"

namespace vimo::shell::gtk {

namespace {

constexpr const char* kNobody = R"({"listeners":0})";

// A string GVariant over `text`'s own bytes (its terminating NUL included): the engine copies
// them once into its message, where a GVariant of its own would copy and scan a large text first.
GVariant* string_over(std::shared_ptr<const std::string> text) {
  // The heap-held shared_ptr keeps the text alive for as long as GLib needs the bytes; the free
  // function drops that share, not the text itself, which other messages may still use.
  auto* held = new std::shared_ptr<const std::string>(std::move(text));
  // A serialized string GVariant ends in a NUL, hence size() + 1: "abc" is handed over as 4 bytes.
  GBytes* bytes = g_bytes_new_with_free_func(
      (*held)->c_str(), (*held)->size() + 1,
      [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }, held);
  // FALSE has GLib check the bytes before they are read as a string. The variant takes its own
  // reference to them, so ours is dropped right after; the variant returned is floating, and
  // whatever it is put into takes it over.
  GVariant* variant = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, FALSE);
  g_bytes_unref(bytes);
  return variant;
}

void on_event_reply(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the callback that send_extension_event allocated, so it is freed on every path out.
  std::unique_ptr<ExtensionReply> reply(static_cast<ExtensionReply*>(data));
  GErrorPtr error;
  auto answer = GObjectPtr<WebKitUserMessage>::adopt(
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
  GVariant* parameters = answer ? webkit_user_message_get_parameters(answer.get()) : nullptr;
  // A failed send leaves no answer, so it ends here with the same reply as a frame that answered
  // with something other than a string.
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    (*reply)(kNobody);
    return;
  }
  (*reply)(g_variant_get_string(parameters, nullptr));
}

using ScriptDone = std::function<void(Result<std::string>)>;

// The module answers {"results": [{"frameId": n, "result": value}, ...]} or {"error": "..."};
// anything else is no answer.
void on_script_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(data));
  GError* error = nullptr;
  auto answer = GObjectPtr<WebKitUserMessage>::adopt(
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error));
  // Adopted only after the finish call above, which is what fills in the raw pointer.
  auto owned = GErrorPtr::adopt(error);
  GVariant* parameters = answer ? webkit_user_message_get_parameters(answer.get()) : nullptr;
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    (*done)(fail(std::string("The tab did not answer")));
    return;
  }
  auto parsed = json::read(g_variant_get_string(parameters, nullptr), json::any());
  if (!parsed || parsed->kind() != json::Value::Kind::Object) {
    (*done)(fail(std::string("The tab did not answer")));
    return;
  }
  // An error wins over any results beside it. One that is not a string is passed over, and the
  // results then decide.
  if (const json::Value* failure = parsed->find("error");
      failure && failure->kind() == json::Value::Kind::String) {
    (*done)(fail(failure->as_string()));
    return;
  }
  // {"results":[{"frameId":0,"result":5}]} reaches the callback as [{"frameId":0,"result":5}],
  // keys in the order they came. An empty array is a success too.
  const json::Value* results = parsed->find("results");
  if (!results || results->kind() != json::Value::Kind::Array) {
    (*done)(fail(std::string("The tab did not answer")));
    return;
  }
  (*done)(json::write_compact(*results, json::KeyOrder::Inserted));
}

}  // namespace

void run_extension_script(WebKitWebView* view, const ExtensionScriptSpec& spec,
                          std::function<void(Result<std::string>)> done) {
  // This failure and the one for bad text call the callback before the function returns; otherwise
  // it runs later, from on_script_reply.
  if (!view) return done(fail(std::string("The tab was closed")));
  // A message carries text only: a file that is not UTF-8 (or holds a NUL) is no script.
  GVariantBuilder code;
  g_variant_builder_init(&code, G_VARIANT_TYPE("a(ss)"));
  for (const ExtensionScriptSpec::Code& piece : spec.code) {
    // The explicit length makes an embedded NUL fail the check; without it, validation would stop
    // at the first NUL and accept the rest unseen.
    if (!g_utf8_validate(piece.text.data(), static_cast<gssize>(piece.text.size()), nullptr)) {
      // The builder already owns the pairs added so far, and no g_variant_new will consume it on
      // this path.
      g_variant_builder_clear(&code);
      return done(fail(std::string("The script is not UTF-8 text")));
    }
    g_variant_builder_add(&code, "(ss)", piece.text.c_str(), piece.source.c_str());
  }
  GVariantBuilder frames;
  // The full array type lets the builder end with no elements, so an empty frame list is still a
  // valid "at".
  g_variant_builder_init(&frames, G_VARIANT_TYPE("at"));
  for (std::uint64_t frame : spec.frames)
    g_variant_builder_add(&frames, "t", static_cast<guint64>(frame));
  GVariantBuilder patterns;
  g_variant_builder_init(&patterns, G_VARIANT_TYPE("as"));
  for (const std::string& pattern : spec.patterns)
    g_variant_builder_add(&patterns, "s", pattern.c_str());
  // The tuple is id, action byte, (text, source) pairs, all-frames flag, frame ids, about:blank
  // flag and patterns; the receiver must unpack the same order. g_variant_new consumes the three
  // builders, and the casts give its variadic arguments the exact widths the format reads.
  WebKitUserMessage* message = webkit_user_message_new(
      page_js::kExtensionRun.data(),
      g_variant_new("(sya(ss)batbas)", spec.extension_id.c_str(), static_cast<guchar>(spec.action),
                    &code, static_cast<gboolean>(spec.all_frames), &frames,
                    static_cast<gboolean>(spec.match_about_blank), &patterns));
  webkit_web_view_send_message_to_page(view, message, nullptr, on_script_reply,
                                       new ScriptDone(std::move(done)));
}

bool take_extension_request(WebKitWebView* view, WebKitUserMessage* message,
                            const std::function<void(const ExtensionSource&, std::string_view,
                                                     ExtensionReply)>& on_request) {
  if (std::string_view(webkit_user_message_get_name(message)) != page_js::kExtensionMessage) {
    return false;
  }
  // The reply may be sent long after the signal handler has returned, so the closure holds its own
  // reference to the message.
  auto held = GObjectPtr<WebKitUserMessage>::ref(message);
  ExtensionReply reply = [held](std::string text) {
    webkit_user_message_send_reply(
        held.get(),
        webkit_user_message_new(page_js::kExtensionMessage.data(),
                                string_over(std::make_shared<const std::string>(std::move(text)))));
  };
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // Checked before g_variant_get, which requires a matching type. A malformed request still
  // returns true: it has been answered, and no other handler should take it.
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sstsb)"))) {
    reply(R"({"error":"invalid request"})");
    return true;
  }
  const gchar* id = nullptr;
  const gchar* text = nullptr;
  const gchar* frame_url = nullptr;
  guint64 frame = 0;
  gboolean extension_page = FALSE;
  // "&s" borrows the strings from the message instead of copying them. The text passed on is a
  // view of those bytes, so a handler that keeps it must copy it or hold on to the reply, which
  // keeps the message alive.
  g_variant_get(parameters, "(&s&st&sb)", &id, &text, &frame, &frame_url, &extension_page);
  ExtensionSource source;
  source.extension_id = id;
  source.frame = frame;
  source.frame_url = frame_url;
  // The view has no address before its first load, which reads as an empty one here.
  const gchar* top = webkit_web_view_get_uri(view);
  source.top_url = top ? top : "";
  source.extension_page = extension_page != FALSE;
  on_request(source, text, std::move(reply));
  return true;
}

void send_extension_event(WebKitWebView* view, std::string_view extension_id, std::uint64_t frame,
                          std::shared_ptr<const std::string> event, ExtensionReply reply) {
  if (!view) return reply(kNobody);
  // A string_view need not end in a NUL, which the "s" format needs.
  const std::string id(extension_id);
  // "@s" takes the ready-made variant as it is, so the event's text is not copied into a new
  // string here.
  WebKitUserMessage* message =
      webkit_user_message_new(page_js::kExtensionEvent.data(),
                              g_variant_new("(st@s)", id.c_str(), static_cast<guint64>(frame),
                                            string_over(std::move(event))));
  webkit_web_view_send_message_to_page(view, message, nullptr, on_event_reply,
                                       new ExtensionReply(std::move(reply)));
}

std::string extension_origin(std::string_view url) {
  constexpr std::string_view kScheme = "webkit-extension://";
  if (!url.starts_with(kScheme)) return std::string(url);
  const auto slash = url.find('/', kScheme.size());
  return slash == std::string_view::npos ? std::string(url) + "/"
                                         : std::string(url.substr(0, slash + 1));
}

namespace {
constexpr const char* kViewOrigin = "vimo-extension-view-origin";
}  // namespace

void mark_extension_view(WebKitWebView* view, const std::string& origin) {
  // The view owns this copy: g_free releases it when the view goes or is marked again.
  g_object_set_data_full(G_OBJECT(view), kViewOrigin, g_strdup(origin.c_str()), g_free);
}

std::string extension_view_origin(WebKitWebView* view) {
  const auto* origin =
      view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), kViewOrigin)) : nullptr;
  return origin ? origin : "";
}

// TRUE means the decision was made here, FALSE leaves it to WebKit's default. The origin is read
// through the pointer at each decision, so the string must outlive the signal connection.
gboolean keep_in_origin(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, const std::string* origin) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // What remains is the response decision, which is not restricted here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri || !std::string_view(uri).starts_with(*origin)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

}  // namespace vimo::shell::gtk
