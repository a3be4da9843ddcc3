// The content scripts' web-process module: its state, the hosted set the app hands it, and the
// engine's entry point. At each new document of each frame it decides, with the app's own
// match-pattern code, which content scripts reach that frame, and runs them in their extension's
// own script world: never in the page's world, never in another extension's
// (content_injection.cpp). The extension's own pages get the API in their main world: their code
// is the extension's (content_api.cpp). README.md lists the messages each way and what the module
// trusts.
#include <string>
#include <utility>

#include "base/json/record.h"
#include "page_scripts/shell_names.h"
#include "shell/gtk/webext/content_module.h"

namespace vimo::shell::gtk::webext {

namespace {

using extensions::MatchPattern;
using json::Value;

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

Script script_of(const Value& item, const std::string& base) {
  Script script;
  script.filter.matches = patterns_of(item.find("matches"));
  script.filter.exclude_matches = patterns_of(item.find("exclude_matches"));
  script.filter.include_globs = strings_of(item.find("include_globs"));
  script.filter.exclude_globs = strings_of(item.find("exclude_globs"));
  const std::vector<std::string> files = strings_of(item.find("js_files"));
  std::vector<std::string> texts = strings_of(item.find("js"));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    script.js.push_back({std::move(texts[i]), i < files.size() ? base + files[i] : std::string()});
  }
  script.css = strings_of(item.find("css"));
  const std::string run_at = text_of(item, "run_at");
  script.run_at = run_at == "document_start" ? RunAt::Start
                  : run_at == "document_end" ? RunAt::End
                                             : RunAt::Idle;
  script.all_frames = flag_of(item, "all_frames");
  script.match_about_blank = flag_of(item, "match_about_blank");
  return script;
}

void forget_frame(gpointer data, GObject* gone) {
  auto& frames = module().frames;
  auto found = frames.find(GPOINTER_TO_SIZE(data));
  if (found == frames.end()) return;
  for (auto it = found->second.begin(); it != found->second.end(); ++it) {
    if (G_OBJECT(it->second) == gone) {
      found->second.erase(it);
      break;
    }
  }
}

void forget_page(gpointer page_id, GObject*) {
  module().forget_page(GPOINTER_TO_SIZE(page_id));
}

// A message of the app to one page: the app's scripts for some of its frames, or an event for
// one extension's API in one of them.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const std::string_view name = webkit_user_message_get_name(message);
  if (name == page_js::kExtensionRun) {
    run_for_app(page, message);
    return TRUE;
  }
  if (name == page_js::kExtensionEvent) {
    deliver_event(page, message);
    return TRUE;
  }
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
  watch_context_menu(page);
  g_signal_connect(page, "console-message-sent", G_CALLBACK(on_console_message), nullptr);
  g_object_weak_ref(G_OBJECT(page), forget_page,
                    GSIZE_TO_POINTER(static_cast<gsize>(webkit_web_page_get_id(page))));
}

gboolean on_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) != page_js::kExtensionsUpdate) {
    return FALSE;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    module().take_extensions(g_variant_get_string(parameters, nullptr));
  }
  return TRUE;
}

}  // namespace

ContentModule& module() {
  // Never destroyed: its worlds and script values belong to the engine, which may be gone by the
  // time static objects are.
  static auto* const instance = new ContentModule;
  return *instance;
}

guint64 frame_number(WebKitFrame* frame) {
  return webkit_frame_is_main_frame(frame) ? 0 : webkit_frame_get_id(frame);
}

WebKitScriptWorld* ContentModule::world_for(const std::string& host) {
  const std::string name = std::string(page_js::kExtensionWorldPrefix) + host;
  auto found = worlds.find(name);
  if (found == worlds.end()) {
    found = worlds
                .emplace(name, GObjectPtr<WebKitScriptWorld>::adopt(
                                   webkit_script_world_new_with_name(name.c_str())))
                .first;
  }
  return found->second.get();
}

void ContentModule::take_extensions(const char* text) {
  auto hosted = std::make_shared<std::vector<Extension>>();
  extensions = hosted;
  auto document = json::read(text ? std::string_view(text) : "", json::any());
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
      // A content script's world has told the app of itself before the API exists
      // (extension_lazy_api.js).
      if (kind == "content") copy.set("announced", true);
      return json::write_compact(copy, json::KeyOrder::Inserted);
    };
    extension.content_info = info_text("content", false);
    extension.page_info = info_text("page", false);
    extension.background_info = info_text("page", true);
    if (const Value* scripts = entry.find("scripts");
        scripts && scripts->kind() == Value::Kind::Array) {
      for (const Value& item : scripts->items()) {
        if (item.kind() == Value::Kind::Object) {
          extension.scripts.push_back(script_of(item, extension.base));
        }
      }
    }
    hosted->push_back(std::move(extension));
  }
}

void ContentModule::note_frame(WebKitWebPage* page, WebKitFrame* frame) {
  const guint64 page_id = webkit_web_page_get_id(page);
  auto& page_frames = frames[page_id];
  auto [place, added] = page_frames.try_emplace(frame_number(frame), frame);
  if (!added) {
    if (place->second == frame) return;
    g_object_weak_unref(G_OBJECT(place->second), forget_frame,
                        GSIZE_TO_POINTER(static_cast<gsize>(page_id)));
    place->second = frame;
  }
  g_object_weak_ref(G_OBJECT(frame), forget_frame, GSIZE_TO_POINTER(static_cast<gsize>(page_id)));
}

WebKitFrame* ContentModule::frame(guint64 page_id, guint64 number) const {
  const auto known = frames.find(page_id);
  if (known == frames.end()) return nullptr;
  const auto found = known->second.find(number);
  return found == known->second.end() ? nullptr : found->second;
}

// The engine hands out one context object per document and world, so the same object means the
// same frame.
guint64 ContentModule::frame_of_context(WebKitWebPage* page, JSCContext* context,
                                        WebKitScriptWorld* world) {
  auto known = frames.find(webkit_web_page_get_id(page));
  if (known == frames.end()) return 0;
  for (const auto& [number, frame] : known->second) {
    const auto candidate =
        GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    if (candidate.get() == context) return number;
  }
  return 0;
}

void ContentModule::drop_instances(guint64 page, std::optional<guint64> frame) {
  for (auto* kept : {&instances, &styles}) {
    for (auto it = kept->lower_bound({page, frame.value_or(0), std::string()});
         it != kept->end() && std::get<0>(it->first) == page;) {
      if (frame && std::get<1>(it->first) != *frame) break;
      it = kept->erase(it);
    }
  }
}

void ContentModule::forget_page(guint64 page) {
  drop_instances(page, std::nullopt);
  if (auto found = frames.find(page); found != frames.end()) {
    for (const auto& [number, frame] : found->second)
      g_object_weak_unref(G_OBJECT(frame), forget_frame,
                          GSIZE_TO_POINTER(static_cast<gsize>(page)));
    frames.erase(found);
  }
}

void evaluate(JSCContext* context, std::string_view source, const std::string& name) {
  const auto size = static_cast<gssize>(source.size());
  // The value is not needed; the engine's reference to it is dropped at once.
  const auto value = GObjectPtr<JSCValue>::adopt(
      name.empty()
          ? jsc_context_evaluate(context, source.data(), size)
          : jsc_context_evaluate_with_source_uri(context, source.data(), size, name.c_str(), 1));
  // One failing file must not keep the next ones from running, as in a browser.
  jsc_context_clear_exception(context);
}

GObjectPtr<JSCValue> evaluate_page_script(JSCContext* context, const page_js::PageScript& script) {
  return GObjectPtr<JSCValue>::adopt(jsc_context_evaluate_with_source_uri(
      context, script.text.data(), static_cast<gssize>(script.text.size()),
      std::string(script.source_uri).c_str(), 1));
}

}  // namespace vimo::shell::gtk::webext

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  using vimo::shell::gtk::webext::module;
  module().web_extension = extension;
  auto* variant = const_cast<GVariant*>(data);
  if (variant && g_variant_is_of_type(variant, G_VARIANT_TYPE_STRING)) {
    module().take_extensions(g_variant_get_string(variant, nullptr));
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(vimo::shell::gtk::webext::on_window_object_cleared), nullptr);
  g_signal_connect(extension, "user-message-received",
                   G_CALLBACK(vimo::shell::gtk::webext::on_message), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(vimo::shell::gtk::webext::on_page_created),
                   nullptr);
}
