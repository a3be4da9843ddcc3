// The web-process side of the extension host, loaded by WebKit into every web process of the
// app while extensions are hosted. At each new document of each frame it decides, with the app's
// own match-pattern code, which content scripts reach that frame, and runs them in their
// extension's own script world: never in the page's world, never in another extension's. The
// frame's address is the engine's, not something the page could say. The extension's own pages
// (a document of "webkit-extension://{host}/" whose top frame is of that origin too) get the API
// in their main world: their code is the extension's. The app's events for a context (messages,
// ports) come back through the page and reach the API of that frame and extension only.
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json/record.h"
#include "base/json/value.h"
#include "base/url/url.h"
#include "base/webext/console_errors.h"
#include "base/webext/match_pattern.h"
#include "page_scripts/page_scripts.h"
#include "page_scripts/shell_names.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/webext/page_menu.h"

namespace {

using vimo::extensions::ContentScriptFilter;
using vimo::extensions::MatchPattern;
using vimo::json::Value;
using vimo::shell::gtk::GErrorPtr;
using vimo::shell::gtk::GObjectPtr;

enum class RunAt { Start, End, Idle };

// A script file's text and the address it runs under, so that errors and stack traces name it.
struct Source {
  std::string text;
  std::string name;
};

struct Script {
  ContentScriptFilter filter;
  std::vector<Source> js;
  std::vector<std::string> css;
  RunAt run_at = RunAt::Idle;
  bool all_frames = false;
  bool match_about_blank = false;
};

struct Extension {
  std::string id;
  std::string host;
  std::string base;
  std::string background;              // the background page's address, or empty
  WebKitScriptWorld* world = nullptr;  // kept for the process's life in g_worlds
  // The API's `info` as JSON for each kind of context, written once per update rather than at
  // every document: content scripts, the extension's pages, its background page.
  std::string content_info;
  std::string page_info;
  std::string background_info;
  std::vector<Script> scripts;
};

// Replaced whole by each update: the engine may hand the process an update while scripts of the
// set before still run (during a synchronous call out of the page), and those keep their set.
std::shared_ptr<const std::vector<Extension>> g_extensions =
    std::make_shared<const std::vector<Extension>>();
std::map<std::string, WebKitScriptWorld*> g_worlds;
WebKitWebExtension* g_web_extension = nullptr;

// Frames as the app numbers them: 0 for the top frame, else the engine's id.
guint64 frame_number(WebKitFrame* frame) {
  return webkit_frame_is_main_frame(frame) ? 0 : webkit_frame_get_id(frame);
}

// The API of each extension in each frame of each page, as its `deliver` function; replaced when
// the frame gets a new document, dropped with the page.
using InstanceKey = std::tuple<guint64, guint64, std::string>;
std::map<InstanceKey, JSCValue*> g_instances;

// Every frame of each page that has had a document, so that the app's scripts can reach frames
// by number (the engine has no way to list a page's frames here). Entries leave with their frame.
std::map<guint64, std::map<guint64, WebKitFrame*>> g_frames;

void forget_frame(gpointer data, GObject* gone) {
  const guint64 page = GPOINTER_TO_SIZE(data);
  auto found = g_frames.find(page);
  if (found == g_frames.end()) return;
  for (auto it = found->second.begin(); it != found->second.end(); ++it) {
    if (G_OBJECT(it->second) == gone) {
      found->second.erase(it);
      break;
    }
  }
}

void note_frame(WebKitWebPage* page, WebKitFrame* frame) {
  const guint64 page_id = webkit_web_page_get_id(page);
  auto& frames = g_frames[page_id];
  auto [place, added] = frames.try_emplace(frame_number(frame), frame);
  if (!added) {
    if (place->second == frame) return;
    g_object_weak_unref(G_OBJECT(place->second), forget_frame,
                        GSIZE_TO_POINTER(static_cast<gsize>(page_id)));
    place->second = frame;
  }
  g_object_weak_ref(G_OBJECT(frame), forget_frame, GSIZE_TO_POINTER(static_cast<gsize>(page_id)));
}

// The style sheets tabs.insertCSS added, by frame and extension (see kStyles).
std::map<InstanceKey, JSCValue*> g_styles;

void drop_instances(guint64 page, std::optional<guint64> frame) {
  for (auto* instances : {&g_instances, &g_styles}) {
    for (auto it = instances->lower_bound({page, frame.value_or(0), std::string()});
         it != instances->end() && std::get<0>(it->first) == page;) {
      if (frame && std::get<1>(it->first) != *frame) break;
      g_object_unref(it->second);
      it = instances->erase(it);
    }
  }
}

std::vector<std::string> strings_of(const Value* list) {
  std::vector<std::string> out;
  if (!list || list->kind() != Value::Kind::Array) return out;
  for (const Value& item : list->items()) {
    if (item.kind() == Value::Kind::String) out.push_back(item.as_string());
  }
  return out;
}

std::vector<MatchPattern> patterns_of(const Value* list) {
  std::vector<MatchPattern> out;
  for (const std::string& text : strings_of(list)) {
    // The app has refused extensions with a pattern that does not parse.
    if (auto pattern = MatchPattern::parse(text)) out.push_back(std::move(*pattern));
  }
  return out;
}

bool flag_of(const Value& object, std::string_view key) {
  const Value* value = object.find(key);
  return value && value->kind() == Value::Kind::Bool && value->as_bool();
}

std::string text_of(const Value& object, std::string_view key) {
  const Value* value = object.find(key);
  return value && value->kind() == Value::Kind::String ? value->as_string() : std::string();
}

WebKitScriptWorld* world_for(const std::string& host) {
  const std::string name = std::string(vimo::page_js::kExtensionWorldPrefix) + host;
  auto found = g_worlds.find(name);
  if (found != g_worlds.end()) return found->second;
  WebKitScriptWorld* world = webkit_script_world_new_with_name(name.c_str());
  g_worlds.emplace(name, world);
  return world;
}

// The set the app hosts, as the UI process wrote it; a text that does not read leaves none.
void take_extensions(const char* text) {
  auto extensions = std::make_shared<std::vector<Extension>>();
  g_extensions = extensions;
  auto document = vimo::json::read(text ? std::string_view(text) : "", vimo::json::any());
  if (!document || document->kind() != Value::Kind::Object) return;
  const std::string language = text_of(*document, "ui_language");
  const bool incognito = flag_of(*document, "incognito");
  const Value* list = document->find("extensions");
  if (!list || list->kind() != Value::Kind::Array) return;
  for (const Value& entry : list->items()) {
    if (entry.kind() != Value::Kind::Object) continue;
    Extension extension;
    extension.id = text_of(entry, "id");
    extension.host = text_of(entry, "host");
    extension.base = "webkit-extension://" + extension.host + "/";
    if (const std::string page = text_of(entry, "background_page"); !page.empty()) {
      extension.background = extension.base + page;
    }
    extension.world = world_for(extension.host);
    Value info = Value::object();
    info.set("id", extension.id);
    info.set("base", extension.base);
    info.set("manifest", text_of(entry, "manifest"));
    info.set("messages", text_of(entry, "messages"));
    info.set("uiLanguage", language);
    info.set("incognito", incognito);
    const auto info_text = [&info](std::string_view kind, bool background) {
      Value copy = info;
      copy.set("kind", std::string(kind));
      copy.set("background", background);
      // A content script's world has told the app of itself before the API exists (kLazyApi).
      if (kind == "content") copy.set("announced", true);
      return vimo::json::write_compact(copy, vimo::json::KeyOrder::Inserted);
    };
    extension.content_info = info_text("content", false);
    extension.page_info = info_text("page", false);
    extension.background_info = info_text("page", true);
    if (const Value* scripts = entry.find("scripts");
        scripts && scripts->kind() == Value::Kind::Array) {
      for (const Value& item : scripts->items()) {
        if (item.kind() != Value::Kind::Object) continue;
        Script script;
        script.filter.matches = patterns_of(item.find("matches"));
        script.filter.exclude_matches = patterns_of(item.find("exclude_matches"));
        script.filter.include_globs = strings_of(item.find("include_globs"));
        script.filter.exclude_globs = strings_of(item.find("exclude_globs"));
        const std::vector<std::string> files = strings_of(item.find("js_files"));
        std::vector<std::string> texts = strings_of(item.find("js"));
        for (std::size_t i = 0; i < texts.size(); ++i) {
          script.js.push_back(
              {std::move(texts[i]), i < files.size() ? extension.base + files[i] : std::string()});
        }
        script.css = strings_of(item.find("css"));
        const std::string run_at = text_of(item, "run_at");
        script.run_at = run_at == "document_start" ? RunAt::Start
                        : run_at == "document_end" ? RunAt::End
                                                   : RunAt::Idle;
        script.all_frames = flag_of(item, "all_frames");
        script.match_about_blank = flag_of(item, "match_about_blank");
        extension.scripts.push_back(std::move(script));
      }
    }
    extensions->push_back(std::move(extension));
  }
}

void evaluate(JSCContext* context, const std::string& source, const std::string& name = {}) {
  JSCValue* result =
      name.empty()
          ? jsc_context_evaluate(context, source.data(), static_cast<gssize>(source.size()))
          : jsc_context_evaluate_with_source_uri(
                context, source.data(), static_cast<gssize>(source.size()), name.c_str(), 1);
  if (result) g_object_unref(result);
  // One failing file must not keep the next ones from running, as in a browser.
  jsc_context_clear_exception(context);
}

// The scripts of one extension still to run in one document, at document end and when idle.
struct Pending {
  std::vector<Source> end;
  std::vector<Source> idle;
};

void run_pending(const char* stage, Pending* pending) {
  JSCContext* context = jsc_context_get_current();
  if (!context || !stage) return;
  auto& list = std::string_view(stage) == "end" ? pending->end : pending->idle;
  for (const Source& source : std::exchange(list, {}))
    evaluate(context, source.text, source.name);
}

void free_pending(gpointer data) {
  delete static_cast<Pending*>(data);
}

// Asks the app; the reply comes back to `callback` in the extension's world.
struct Request {
  JSCValue* callback;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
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
  JSCValue* ignored =
      jsc_value_function_call(request->callback, G_TYPE_STRING, text.c_str(), G_TYPE_NONE);
  if (ignored) g_object_unref(ignored);
  g_object_unref(request->callback);
}

// Who is asking, as this process knows it: the extension of the world (or of the page's own
// origin), the frame and whether it is the extension's page.
struct Sender {
  std::string id;
  guint64 page_id;
  WebKitFrame* frame;  // held
  bool extension_page;
};

void send_to_app(const char* text, JSCValue* callback, Sender* sender) {
  if (!text || !callback || !g_web_extension) return;
  WebKitWebPage* page = webkit_web_extension_get_page(g_web_extension, sender->page_id);
  if (!page) return;
  const char* uri = webkit_frame_get_uri(sender->frame);
  const guint64 frame = frame_number(sender->frame);
  WebKitUserMessage* message = webkit_user_message_new(
      vimo::page_js::kExtensionMessage.data(),
      g_variant_new("(sstsb)", sender->id.c_str(), text, frame, uri ? uri : "",
                    static_cast<gboolean>(sender->extension_page)));
  auto* request = new Request{JSC_VALUE(g_object_ref(callback))};
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, request);
}

void free_sender(gpointer data) {
  auto* sender = static_cast<Sender*>(data);
  g_object_unref(sender->frame);
  delete sender;
}

// Calls `maker(first, send)`, where `send` passes the context's requests to the app as `sender`,
// and returns what it gives when that is a function (the context's `deliver`); none otherwise.
// Takes the three values.
JSCValue* call_with_sender(JSCContext* context, JSCValue* maker, JSCValue* first, Sender* sender) {
  JSCValue* send =
      jsc_value_new_function(context, nullptr, G_CALLBACK(send_to_app), sender, free_sender,
                             G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
  JSCValue* deliver = nullptr;
  if (maker && jsc_value_is_function(maker)) {
    deliver =
        jsc_value_function_call(maker, JSC_TYPE_VALUE, first, JSC_TYPE_VALUE, send, G_TYPE_NONE);
    if (deliver && !jsc_value_is_function(deliver)) {
      g_object_unref(deliver);
      deliver = nullptr;
    }
  }
  jsc_context_clear_exception(context);
  for (JSCValue* value : {maker, first, send}) {
    if (value) g_object_unref(value);
  }
  return deliver;
}

// The extension's API made in `context` (a world of `frame`), as its `deliver` function; none
// when the API could not be made.
JSCValue* build_api(const std::string& id, const std::string& info_text, guint64 page_id,
                    WebKitFrame* frame, JSCContext* context, bool extension_page) {
  // Named, so that an error the API raises (an unhandled rejection) says where it came from.
  JSCValue* api = jsc_context_evaluate_with_source_uri(
      context, vimo::page_js::extension_api.text.data(),
      static_cast<gssize>(vimo::page_js::extension_api.text.size()), "vimo-extension-api.js", 1);
  JSCValue* info_value = jsc_value_new_from_json(context, info_text.c_str());
  return call_with_sender(
      context, api, info_value,
      new Sender{id, page_id, WEBKIT_FRAME(g_object_ref(frame)), extension_page});
}

// What a content script's world needs to make the API when its code first reaches for it.
struct LazyApi {
  std::string id;
  std::string info_text;
  guint64 page_id;
  WebKitFrame* frame;  // held
};

JSCValue* build_lazy_api(LazyApi* lazy) {
  JSCContext* context = jsc_context_get_current();
  JSCValue* deliver =
      context ? build_api(lazy->id, lazy->info_text, lazy->page_id, lazy->frame, context, false)
              : nullptr;
  // The engine takes the returned value over.
  return deliver ? deliver : jsc_value_new_null(context);
}

void free_lazy_api(gpointer data) {
  auto* lazy = static_cast<LazyApi*>(data);
  g_object_unref(lazy->frame);
  delete lazy;
}

// `browser` and `chrome` in a content script's world, made at the first access: most documents'
// scripts never touch them, and making the API is most of what a content script costs a
// document. Until then the app's events find no listener, as they would in the API itself.
// Once made, the API defines both as its own, fixed values. The app hears of the context (and of
// its end) from the start, as from the API: the tab is one it can message.
constexpr std::string_view kLazyApi = R"((build, send) => {
  let deliver = null;
  let made = false;
  for (const name of ['browser', 'chrome']) {
    Object.defineProperty(globalThis, name, {
      configurable: true,
      get() {
        if (!made) {
          made = true;
          deliver = build();
        }
        const own = Object.getOwnPropertyDescriptor(globalThis, name);
        return own && 'value' in own ? own.value : undefined;
      },
    });
  }
  const tell = (method) => send(JSON.stringify({ method, args: [] }), () => {});
  tell('context.open');
  globalThis.addEventListener('pagehide', () => tell('context.close'));
  globalThis.addEventListener('pageshow', (event) => {
    if (event.persisted) tell('context.open');
  });
  return (text, respond) => {
    if (typeof deliver === 'function') deliver(text, respond);
    else respond('{"listeners":0}');
  };
})";

// Makes the extension's API in `context` (a world of `frame`) and keeps its `deliver`: at once in
// the extension's own pages, on first use in a content script's world.
void make_api(const Extension& extension, WebKitWebPage* page, WebKitFrame* frame,
              JSCContext* context, bool extension_page) {
  const guint64 page_id = webkit_web_page_get_id(page);
  JSCValue* deliver = nullptr;
  if (extension_page) {
    const char* uri = webkit_frame_get_uri(frame);
    const bool background = webkit_frame_is_main_frame(frame) && !extension.background.empty() &&
                            uri && extension.background == uri;
    deliver = build_api(extension.id, background ? extension.background_info : extension.page_info,
                        page_id, frame, context, true);
  } else {
    JSCValue* lazy = jsc_context_evaluate(context, kLazyApi.data(), kLazyApi.size());
    JSCValue* build =
        jsc_value_new_function(context, nullptr, G_CALLBACK(build_lazy_api),
                               new LazyApi{extension.id, extension.content_info, page_id,
                                           WEBKIT_FRAME(g_object_ref(frame))},
                               free_lazy_api, JSC_TYPE_VALUE, 0);
    deliver = call_with_sender(
        context, lazy, build,
        new Sender{extension.id, page_id, WEBKIT_FRAME(g_object_ref(frame)), false});
  }
  if (!deliver) return;
  const InstanceKey key{page_id, frame_number(frame), extension.id};
  if (auto old = g_instances.find(key); old != g_instances.end()) {
    g_object_unref(old->second);
    g_instances.erase(old);
  }
  g_instances.emplace(key, deliver);
}

bool is_about(const std::string& address) {
  return address.starts_with("about:");
}

// The address a frame's scripts are judged by: its own, or for an about: frame whose scripts ask
// for it, the address of the frame that made it (its parent, which shares its origin).
std::optional<vimo::url::Url> frame_address(WebKitFrame* frame, JSCContext* context,
                                            bool about_blank) {
  const char* uri = webkit_frame_get_uri(frame);
  std::string address = uri ? uri : "";
  if (is_about(address)) {
    if (!about_blank) return std::nullopt;
    static constexpr std::string_view kParent =
        "(() => { try { return parent !== window ? String(parent.location.href) : ''; } "
        "catch (e) { return ''; } })()";
    JSCValue* value = jsc_context_evaluate(context, kParent.data(), kParent.size());
    address.clear();
    if (value) {
      if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        address = text;
        g_free(text);
      }
      g_object_unref(value);
    }
    jsc_context_clear_exception(context);
  }
  auto parsed = vimo::url::Url::parse(address);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

void run_extension(const Extension& extension, WebKitWebPage* page, WebKitFrame* frame) {
  const bool main_frame = webkit_frame_is_main_frame(frame);
  JSCContext* context = nullptr;
  Pending* pending = nullptr;
  std::vector<std::string> css;
  std::vector<const Source*> start;
  for (const Script& script : extension.scripts) {
    if (!main_frame && !script.all_frames) continue;
    if (!context) context = webkit_frame_get_js_context_for_script_world(frame, extension.world);
    auto address = frame_address(frame, context, script.match_about_blank);
    if (!address || !script.filter.applies(*address)) continue;
    if (!pending) pending = new Pending;
    css.insert(css.end(), script.css.begin(), script.css.end());
    for (const Source& source : script.js) {
      if (script.run_at == RunAt::Start) start.push_back(&source);
      if (script.run_at == RunAt::End) pending->end.push_back(source);
      if (script.run_at == RunAt::Idle) pending->idle.push_back(source);
    }
  }
  if (!pending) {
    if (context) g_object_unref(context);
    return;
  }

  // The extension's API first, then its styles, then the scripts in their order.
  make_api(extension, page, frame, context, /*extension_page=*/false);

  if (!css.empty()) {
    // Sheets adopted by the document: they apply like the page's own, before it is parsed, and
    // are never part of its markup.
    Value sheets = Value::array();
    for (const std::string& text : css)
      sheets.push_back(text);
    const std::string adopt =
        "for (const text of " + vimo::json::write_compact(sheets, vimo::json::KeyOrder::Inserted) +
        ") { const sheet = new CSSStyleSheet(); sheet.replaceSync(text); "
        "document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet]; }";
    evaluate(context, adopt);
  }
  for (const Source* source : start)
    evaluate(context, source->text, source->name);

  if (pending->end.empty() && pending->idle.empty()) {
    delete pending;
  } else {
    JSCValue* run = jsc_value_new_function(context, nullptr, G_CALLBACK(run_pending), pending,
                                           free_pending, G_TYPE_NONE, 1, G_TYPE_STRING);
    static constexpr std::string_view kSchedule =
        "(run) => { const later = () => { run('end'); setTimeout(() => run('idle'), 0); }; "
        "if (document.readyState === 'loading') "
        "document.addEventListener('DOMContentLoaded', later, { once: true }); else later(); }";
    JSCValue* schedule = jsc_context_evaluate(context, kSchedule.data(), kSchedule.size());
    if (schedule && jsc_value_is_function(schedule)) {
      JSCValue* done = jsc_value_function_call(schedule, JSC_TYPE_VALUE, run, G_TYPE_NONE);
      if (done) g_object_unref(done);
    }
    jsc_context_clear_exception(context);
    if (schedule) g_object_unref(schedule);
    g_object_unref(run);
  }
  g_object_unref(context);
}

// The extension whose own page `frame` shows: a document of its origin in a web view whose top
// frame is of that origin too. A site that frames an extension's page gives it no API.
const Extension* page_extension(const std::vector<Extension>& extensions, WebKitWebPage* page,
                                WebKitFrame* frame) {
  const char* uri = webkit_frame_get_uri(frame);
  const char* top = webkit_frame_is_main_frame(frame) ? uri : webkit_web_page_get_uri(page);
  if (!uri || !top) return nullptr;
  auto address = vimo::url::Url::parse(uri);
  auto top_address = vimo::url::Url::parse(top);
  if (!address || !top_address || address->protocol() != "webkit-extension:" ||
      top_address->protocol() != "webkit-extension:" ||
      address->hostname() != top_address->hostname()) {
    return nullptr;
  }
  for (const Extension& extension : extensions) {
    if (extension.host == address->hostname()) return &extension;
  }
  return nullptr;
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  note_frame(page, frame);
  // The frame's earlier document and its contexts are gone.
  drop_instances(webkit_web_page_get_id(page), frame_number(frame));
  const auto extensions = g_extensions;
  if (const Extension* own = page_extension(*extensions, page, frame)) {
    JSCContext* context = webkit_frame_get_js_context(frame);
    make_api(*own, page, frame, context, /*extension_page=*/true);
    g_object_unref(context);
    return;
  }
  for (const Extension& extension : *extensions)
    run_extension(extension, page, frame);
}

// Answers one event of the app once; an event nobody answers is answered when the API lets go
// of it, by the engine (as unhandled), and the app counts that as no answer.
void respond_to_app(const char* text, WebKitUserMessage* message) {
  if (!text || !g_object_get_data(G_OBJECT(message), "vimo-pending")) return;
  g_object_set_data(G_OBJECT(message), "vimo-pending", nullptr);
  webkit_user_message_send_reply(
      message,
      webkit_user_message_new(vimo::page_js::kExtensionEvent.data(), g_variant_new_string(text)));
}

void reply_text(WebKitUserMessage* message, const char* text) {
  webkit_user_message_send_reply(
      message,
      webkit_user_message_new(vimo::page_js::kExtensionEvent.data(), g_variant_new_string(text)));
}

// What keeps the style sheets tabs.insertCSS added to one frame's document for one extension, so
// that tabs.removeCSS can take the one of the same text away again; made in the extension's world
// when first needed, and kept in g_styles until the frame shows another document.
constexpr std::string_view kStyles = R"((() => {
  const added = new Map();
  return {
    insert(text) {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(text);
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
      added.set(text, [...(added.get(text) || []), sheet]);
    },
    remove(text) {
      const sheets = added.get(text) || [];
      const sheet = sheets.pop();
      if (sheets.length === 0) added.delete(text);
      if (sheet) document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => s !== sheet);
    },
  };
})())";

void change_styles(const InstanceKey& key, JSCContext* context, const char* method,
                   const char* text) {
  auto found = g_styles.find(key);
  if (found == g_styles.end()) {
    JSCValue* styles = jsc_context_evaluate(context, kStyles.data(), kStyles.size());
    if (!styles || !jsc_value_is_object(styles)) {
      if (styles) g_object_unref(styles);
      jsc_context_clear_exception(context);
      return;
    }
    found = g_styles.emplace(key, styles).first;
  }
  JSCValue* done =
      jsc_value_object_invoke_method(found->second, method, G_TYPE_STRING, text, G_TYPE_NONE);
  if (done) g_object_unref(done);
  jsc_context_clear_exception(context);
}

// What the app's script came to in one frame, as JSON; none when it cannot be written so
// (undefined, a function, a cycle), which the extension gets as null, as in browsers.
Value json_of(JSCContext* context, JSCValue* value) {
  Value result;
  if (char* json = jsc_value_to_json(value, 0)) {
    if (auto parsed = vimo::json::read(json, vimo::json::any())) result = std::move(*parsed);
    g_free(json);
  }
  jsc_context_clear_exception(context);
  return result;
}

// How long a script's promise may take to settle before the call fails.
constexpr guint kPromiseSeconds = 30;

// One executeScript in the frames it reached: each frame's value, or what its promise settled
// to, or what it threw or was rejected with, like a browser's. Answered once: when the last
// promise has settled or when the wait is over.
struct ScriptRun {
  GObjectPtr<WebKitUserMessage> message;
  std::vector<Value> results;
  // What the script threw in each frame: {"message"} for an Error, {"value"} for anything else.
  std::vector<std::optional<Value>> errors;
  std::vector<guint64> frames;  // the frame of each result
  std::size_t waiting = 0;
  bool answered = false;
  guint timer = 0;

  void answer(const Value& value) {
    if (answered) return;
    answered = true;
    if (timer != 0) g_source_remove(std::exchange(timer, 0));
    reply_text(message.get(),
               vimo::json::write_compact(value, vimo::json::KeyOrder::Inserted).c_str());
  }
  void fail(const std::string& text) { answer(Value::object().set("error", text)); }
  void settle_one() {
    if (--waiting > 0) return;
    Value list = Value::array();
    for (std::size_t i = 0; i < results.size(); ++i) {
      Value item = Value::object().set("frameId", static_cast<std::uint64_t>(frames[i]));
      if (errors[i]) {
        item.set("error", std::move(*errors[i]));
      } else {
        item.set("result", std::move(results[i]));
      }
      list.push_back(std::move(item));
    }
    answer(Value::object().set("results", std::move(list)));
  }
};

struct Settling {
  std::shared_ptr<ScriptRun> run;
  std::size_t index;
};

void on_settled(gboolean fulfilled, JSCValue* value, gpointer data) {
  auto* settling = static_cast<Settling*>(data);
  ScriptRun& run = *settling->run;
  if (run.answered || !value) return;
  JSCContext* context = jsc_value_get_context(value);
  if (fulfilled) {
    run.results[settling->index] = json_of(context, value);
  } else {
    run.errors[settling->index] = json_of(context, value);
  }
  run.settle_one();
}

gboolean on_promise_timeout(gpointer data) {
  auto& run = *static_cast<std::shared_ptr<ScriptRun>*>(data);
  run->timer = 0;
  run->fail("The script's promise did not settle within " + std::to_string(kPromiseSeconds) + " s");
  return G_SOURCE_REMOVE;
}

// Hands `value` to a settle function when it is a promise (true), so its result is awaited.
constexpr std::string_view kAwait =
    "(value, settle) => { if (!(value instanceof Promise)) return false; "
    "value.then((result) => settle(true, result), "
    "(error) => settle(false, error instanceof Error ? {message: String(error.message)} "
    ": {value: error})); "
    "return true; }";

bool await_promise(JSCContext* context, JSCValue* value, const std::shared_ptr<ScriptRun>& run,
                   std::size_t index) {
  JSCValue* await = jsc_context_evaluate(context, kAwait.data(), kAwait.size());
  JSCValue* settle = jsc_value_new_function(
      context, nullptr, G_CALLBACK(on_settled), new Settling{run, index},
      [](gpointer data) { delete static_cast<Settling*>(data); }, G_TYPE_NONE, 2, G_TYPE_BOOLEAN,
      JSC_TYPE_VALUE);
  JSCValue* taken = await && jsc_value_is_function(await)
                        ? jsc_value_function_call(await, JSC_TYPE_VALUE, value, JSC_TYPE_VALUE,
                                                  settle, G_TYPE_NONE)
                        : nullptr;
  const bool promise = taken && jsc_value_is_boolean(taken) && jsc_value_to_boolean(taken);
  jsc_context_clear_exception(context);
  for (JSCValue* item : {await, settle, taken}) {
    if (item) g_object_unref(item);
  }
  return promise;
}

// The app's executeScript / insertCSS / removeCSS: (id, what, code as (text, source name)
// pieces, all frames, frames, match about:blank, host patterns), `what` being 0 for a script, 1 to
// add a style sheet and 2 to remove one; no frames named is the top frame (every frame with all
// frames). Runs in the extension's world of each frame named whose address a pattern matches; a
// frame named that is out of reach or gone is an error, frames out of reach among all frames are
// left out. The answer is {"results": [{"frameId", "result"}, ...]} or {"error": "..."}.
void run_for_app(WebKitWebPage* page, WebKitUserMessage* message) {
  auto run = std::make_shared<ScriptRun>();
  run->message = GObjectPtr<WebKitUserMessage>::ref(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sya(ss)batbas)"))) {
    return run->fail("invalid request");
  }
  const gchar* id = nullptr;
  guchar what = 0;
  GVariantIter* code_list = nullptr;
  gboolean all_frames = FALSE;
  GVariantIter* frame_list = nullptr;
  gboolean about_blank = FALSE;
  GVariantIter* pattern_list = nullptr;
  g_variant_get(parameters, "(&sya(ss)batbas)", &id, &what, &code_list, &all_frames, &frame_list,
                &about_blank, &pattern_list);
  std::vector<std::pair<std::string, std::string>> code;
  const gchar* code_text = nullptr;
  const gchar* code_source = nullptr;
  while (g_variant_iter_next(code_list, "(&s&s)", &code_text, &code_source))
    code.emplace_back(code_text, code_source);
  g_variant_iter_free(code_list);
  std::vector<guint64> named;
  guint64 frame_number_named = 0;
  while (g_variant_iter_next(frame_list, "t", &frame_number_named))
    named.push_back(frame_number_named);
  g_variant_iter_free(frame_list);
  std::vector<MatchPattern> patterns;
  const gchar* pattern_text = nullptr;
  while (g_variant_iter_next(pattern_list, "&s", &pattern_text)) {
    if (auto pattern = MatchPattern::parse(pattern_text)) patterns.push_back(std::move(*pattern));
  }
  g_variant_iter_free(pattern_list);
  if (what > 2 || code.empty() || (what != 0 && code.size() != 1)) {
    return run->fail("invalid request");
  }

  const auto extensions = g_extensions;
  const Extension* extension = nullptr;
  for (const Extension& candidate : *extensions) {
    if (candidate.id == id) extension = &candidate;
  }
  if (!extension) return run->fail("The extension is not loaded");

  const guint64 page_id = webkit_web_page_get_id(page);
  // The frames named by number; else the top frame, with every other frame when all are asked
  // for.
  std::vector<WebKitFrame*> frames;
  const bool chosen = !named.empty() || !all_frames;
  if (named.empty() && !all_frames) named.push_back(0);
  const auto known = g_frames.find(page_id);
  if (named.empty()) {
    if (known != g_frames.end()) {
      for (const auto& [number, frame] : known->second)
        frames.push_back(frame);
    }
  } else {
    for (guint64 number : named) {
      WebKitFrame* frame = nullptr;
      if (known != g_frames.end()) {
        if (auto found = known->second.find(number); found != known->second.end()) {
          frame = found->second;
        }
      }
      if (!frame) return run->fail("No frame with id " + std::to_string(number) + " in the tab");
      frames.push_back(frame);
    }
  }
  if (frames.empty()) return run->fail("No frame with id 0 in the tab");

  // Counts itself until every frame has run, so that a promise settled at once cannot answer
  // before the frames after it.
  run->waiting = 1;
  for (WebKitFrame* frame : frames) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, extension->world);
    auto address = frame_address(frame, context, about_blank);
    const bool reached =
        address && std::any_of(patterns.begin(), patterns.end(), [&](const MatchPattern& pattern) {
          return pattern.matches(*address);
        });
    if (!reached) {
      g_object_unref(context);
      if (chosen) return run->fail("Missing host permission for the frame");
      continue;
    }
    const InstanceKey key{page_id, frame_number(frame), extension->id};
    // What runs gets the extension's API as its content scripts do.
    if (!g_instances.contains(key)) {
      make_api(*extension, page, frame, context, /*extension_page=*/false);
    }
    const guint64 number = frame_number(frame);
    if (what != 0) {
      change_styles(key, context, what == 1 ? "insert" : "remove", code.front().first.c_str());
      run->frames.push_back(number);
      run->results.emplace_back();
      run->errors.emplace_back();
      g_object_unref(context);
      continue;
    }
    // The pieces one after the other, each under its own name; the last one's value counts. A
    // piece that throws ends the frame's run with its error; the other frames still run.
    JSCValue* value = nullptr;
    std::optional<std::string> failure;
    for (const auto& [text, source] : code) {
      if (value) g_object_unref(value);
      value = source.empty()
                  ? jsc_context_evaluate(context, text.data(), static_cast<gssize>(text.size()))
                  : jsc_context_evaluate_with_source_uri(
                        context, text.data(), static_cast<gssize>(text.size()), source.c_str(), 1);
      if (JSCException* thrown = jsc_context_get_exception(context)) {
        const char* message = jsc_exception_get_message(thrown);
        failure = message ? message : "The script failed";
        jsc_context_clear_exception(context);
        break;
      }
    }
    run->frames.push_back(number);
    run->results.emplace_back();
    run->errors.emplace_back();
    if (failure) {
      run->errors.back() = Value::object().set("message", std::move(*failure));
    } else if (value) {
      ++run->waiting;
      if (!await_promise(context, value, run, run->results.size() - 1)) {
        run->results.back() = json_of(context, value);
        --run->waiting;
      }
    }
    if (value) g_object_unref(value);
    g_object_unref(context);
  }
  if (run->waiting > 1) {
    run->timer = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kPromiseSeconds, on_promise_timeout,
                                            new std::shared_ptr<ScriptRun>(run), [](gpointer data) {
                                              delete static_cast<std::shared_ptr<ScriptRun>*>(data);
                                            });
  }
  run->settle_one();
}

// An event of the app for one extension's API in one frame of this page: (id, frame, event),
// frame 0 being the top frame.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) == vimo::page_js::kExtensionRun) {
    run_for_app(page, message);
    return TRUE;
  }
  if (std::string_view(webkit_user_message_get_name(message)) != vimo::page_js::kExtensionEvent) {
    return FALSE;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sts)"))) {
    reply_text(message, R"({"listeners":0})");
    return TRUE;
  }
  const gchar* id = nullptr;
  guint64 frame = 0;
  const gchar* text = nullptr;
  g_variant_get(parameters, "(&st&s)", &id, &frame, &text);
  auto found = g_instances.find({webkit_web_page_get_id(page), frame, std::string(id)});
  if (found == g_instances.end()) {
    reply_text(message, R"({"listeners":0})");
    return TRUE;
  }
  JSCContext* context = jsc_value_get_context(found->second);
  g_object_set_data(G_OBJECT(message), "vimo-pending", GINT_TO_POINTER(1));
  JSCValue* respond =
      jsc_value_new_function(context, nullptr, G_CALLBACK(respond_to_app), g_object_ref(message),
                             g_object_unref, G_TYPE_NONE, 1, G_TYPE_STRING);
  JSCValue* done = jsc_value_function_call(found->second, G_TYPE_STRING, text, JSC_TYPE_VALUE,
                                           respond, G_TYPE_NONE);
  if (done) g_object_unref(done);
  jsc_context_clear_exception(context);
  g_object_unref(respond);
  return TRUE;
}

// The errors of the extensions' own pages go to the app's log, and those their content scripts
// throw and leave uncaught in the site's pages; counted here first, so that a page that fails in
// a loop does not flood the channel to the app either. The site's own errors stay out: they are
// the site's business.
vimo::extensions::ConsoleErrorLog g_console_errors;

// At most about `limit` bytes of `text`, as the valid UTF-8 a message's strings must be.
std::string bounded_text(const char* text, std::size_t limit) {
  if (!text) return {};
  const std::string_view raw(text, strnlen(text, limit));
  gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  std::string out(valid);
  g_free(valid);
  // The cut may have split the last character, which became U+FFFD: harmless.
  return out;
}

void on_console_message(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
  if (webkit_console_message_get_level(message) != WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR ||
      !g_web_extension) {
    return;
  }
  const char* uri = webkit_web_page_get_uri(page);
  auto address = vimo::url::Url::parse(uri ? uri : "");
  const auto extensions = g_extensions;
  auto own = extensions->end();
  if (address && address->protocol() == "webkit-extension:") {
    own = std::find_if(extensions->begin(), extensions->end(),
                       [&](const Extension& item) { return item.host == address->hostname(); });
  } else if (webkit_console_message_get_source(message) ==
             WEBKIT_CONSOLE_MESSAGE_SOURCE_JAVASCRIPT) {
    // In a site's page: an exception raised in a content script's file, which runs under its
    // extension's address.
    const char* source = webkit_console_message_get_source_id(message);
    const std::string_view where = source ? source : "";
    own = std::find_if(extensions->begin(), extensions->end(),
                       [&](const Extension& item) { return where.starts_with(item.base); });
  }
  if (own == extensions->end()) return;
  if (g_console_errors.take(own->id, g_get_monotonic_time() / 1000) ==
      vimo::extensions::ConsoleErrorLog::Verdict::Drop) {
    return;
  }
  // Cut here already: the app cuts again, but need not be sent more.
  constexpr std::size_t kLimit = 4 * vimo::extensions::ConsoleErrorLog::kMessageLimit;
  const std::string text = bounded_text(webkit_console_message_get_text(message), kLimit);
  const std::string where = bounded_text(webkit_console_message_get_source_id(message), kLimit);
  webkit_web_extension_send_message_to_context(
      g_web_extension,
      webkit_user_message_new(vimo::page_js::kExtensionConsoleError.data(),
                              g_variant_new("(sssu)", own->id.c_str(), text.c_str(), where.c_str(),
                                            webkit_console_message_get_line(message))),
      nullptr, nullptr, nullptr);
}

void forget_page(gpointer page_id, GObject*) {
  drop_instances(GPOINTER_TO_SIZE(page_id), std::nullopt);
  if (auto frames = g_frames.find(GPOINTER_TO_SIZE(page_id)); frames != g_frames.end()) {
    for (const auto& [number, frame] : frames->second)
      g_object_weak_unref(G_OBJECT(frame), forget_frame, page_id);
    g_frames.erase(frames);
  }
}

// The frame of `page` whose document has `context` in `world`, as the app numbers frames. The
// engine hands out one context object per document and world, so the same object means the
// same frame.
guint64 frame_of_context(WebKitWebPage* page, JSCContext* context, WebKitScriptWorld* world) {
  auto known = g_frames.find(webkit_web_page_get_id(page));
  if (known == g_frames.end()) return 0;
  for (const auto& [number, frame] : known->second) {
    JSCContext* candidate = webkit_frame_get_js_context_for_script_world(frame, world);
    const bool same = candidate == context;
    if (candidate) g_object_unref(candidate);
    if (same) return number;
  }
  return 0;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
  vimo::shell::gtk::webext::watch_context_menu(page, frame_of_context);
  g_signal_connect(page, "console-message-sent", G_CALLBACK(on_console_message), nullptr);
  g_object_weak_ref(G_OBJECT(page), forget_page,
                    GSIZE_TO_POINTER(static_cast<gsize>(webkit_web_page_get_id(page))));
}

gboolean on_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) != vimo::page_js::kExtensionsUpdate) {
    return FALSE;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    take_extensions(g_variant_get_string(parameters, nullptr));
  }
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  g_web_extension = extension;
  auto* variant = const_cast<GVariant*>(data);
  if (variant && g_variant_is_of_type(variant, G_VARIANT_TYPE_STRING)) {
    take_extensions(g_variant_get_string(variant, nullptr));
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
