// Injection: at each new document of each frame, the extension's API in its own pages, and
// elsewhere the content scripts whose patterns match the frame's address, each in its
// extension's own world. The frame's address is the engine's, not something the page could say.
#include <string>
#include <utility>
#include <vector>

#include "base/json/record.h"
#include "page_scripts/page_scripts.h"
#include "shell/gtk/webext/content_module.h"

namespace vimo::shell::gtk::webext {

namespace {

using json::Value;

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

// Calls the function `script` evaluates to in `context` with `argument`, and drops what it gives
// and any exception.
void call_page_script(JSCContext* context, const page_js::PageScript& script, JSCValue* argument) {
  const auto function = evaluate_page_script(context, script);
  if (function && jsc_value_is_function(function.get())) {
    const auto done = GObjectPtr<JSCValue>::adopt(
        jsc_value_function_call(function.get(), JSC_TYPE_VALUE, argument, G_TYPE_NONE));
  }
  jsc_context_clear_exception(context);
}

void run_extension(const Extension& extension, WebKitWebPage* page, WebKitFrame* frame) {
  const bool main_frame = webkit_frame_is_main_frame(frame);
  GObjectPtr<JSCContext> context;
  std::unique_ptr<Pending> pending;
  std::vector<std::string> css;
  std::vector<const Source*> start;
  for (const Script& script : extension.scripts) {
    if (!main_frame && !script.all_frames) continue;
    if (!context) {
      context = GObjectPtr<JSCContext>::adopt(
          webkit_frame_get_js_context_for_script_world(frame, extension.world));
    }
    auto address = frame_address(frame, context.get(), script.match_about_blank);
    if (!address || !script.filter.applies(*address)) continue;
    if (!pending) pending = std::make_unique<Pending>();
    css.insert(css.end(), script.css.begin(), script.css.end());
    for (const Source& source : script.js) {
      if (script.run_at == RunAt::Start) start.push_back(&source);
      if (script.run_at == RunAt::End) pending->end.push_back(source);
      if (script.run_at == RunAt::Idle) pending->idle.push_back(source);
    }
  }
  if (!pending) return;

  // The extension's API first, then its styles, then the scripts in their order.
  make_api(extension, page, frame, context.get(), ApiContext::ContentScript);

  if (!css.empty()) {
    Value sheets = Value::array();
    for (const std::string& text : css)
      sheets.push_back(text);
    const auto list = GObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(
        context.get(), json::write_compact(sheets, json::KeyOrder::Inserted).c_str()));
    call_page_script(context.get(), page_js::content_script_styles, list.get());
  }
  for (const Source* source : start)
    evaluate(context.get(), source->text, source->name);

  if (!pending->end.empty() || !pending->idle.empty()) {
    const auto run = GObjectPtr<JSCValue>::adopt(
        jsc_value_new_function(context.get(), nullptr, G_CALLBACK(run_pending), pending.release(),
                               free_pending, G_TYPE_NONE, 1, G_TYPE_STRING));
    call_page_script(context.get(), page_js::content_script_schedule, run.get());
  }
}

// The extension whose own page `frame` shows: a document of its origin in a web view whose top
// frame is of that origin too. A site that frames an extension's page gives it no API.
const Extension* page_extension(const std::vector<Extension>& extensions, WebKitWebPage* page,
                                WebKitFrame* frame) {
  const char* uri = webkit_frame_get_uri(frame);
  const char* top = webkit_frame_is_main_frame(frame) ? uri : webkit_web_page_get_uri(page);
  if (!uri || !top) return nullptr;
  auto address = url::Url::parse(uri);
  auto top_address = url::Url::parse(top);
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

}  // namespace

std::optional<url::Url> frame_address(WebKitFrame* frame, JSCContext* context, bool about_blank) {
  const char* uri = webkit_frame_get_uri(frame);
  std::string address = uri ? uri : "";
  if (address.starts_with("about:")) {
    if (!about_blank) return std::nullopt;
    const auto value = evaluate_page_script(context, page_js::frame_parent_address);
    address.clear();
    if (value && jsc_value_is_string(value.get())) {
      const GCharPtr text(jsc_value_to_string(value.get()));
      address = text.get();
    }
    jsc_context_clear_exception(context);
  }
  auto parsed = url::Url::parse(address);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  ContentModule& state = module();
  state.note_frame(page, frame);
  // The frame's earlier document and its contexts are gone.
  state.drop_instances(webkit_web_page_get_id(page), frame_number(frame));
  const auto extensions = state.extensions;
  if (const Extension* own = page_extension(*extensions, page, frame)) {
    const auto context = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context(frame));
    make_api(*own, page, frame, context.get(), ApiContext::ExtensionPage);
    return;
  }
  for (const Extension& extension : *extensions)
    run_extension(extension, page, frame);
}

}  // namespace vimo::shell::gtk::webext
