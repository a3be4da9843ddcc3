// The app's scripts and style sheets for an extension's world in some frames of a page
// (tabs.executeScript, tabs.insertCSS, tabs.removeCSS): which frames they reach, what each
// frame's script came to as JSON, and the wait for the promises among them.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json/record.h"
#include "page_scripts/page_scripts.h"
#include "shell/gtk/webext/content_module.h"

namespace vimo::shell::gtk::webext {

namespace {

using extensions::MatchPattern;
using json::Value;

// What the app's script came to in one frame, as JSON; none when it cannot be written so
// (undefined, a function, a cycle), which the extension gets as null, as in browsers.
Value json_of(JSCContext* context, JSCValue* value) {
  Value result;
  const GCharPtr json(jsc_value_to_json(value, 0));
  if (json.get()) {
    if (auto parsed = json::read(json.get(), json::any())) result = std::move(*parsed);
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
    reply_text(message.get(), json::write_compact(value, json::KeyOrder::Inserted).c_str());
  }
  void fail(const std::string& text) { answer(Value::object().set("error", text)); }
  // A frame's place in the answer, its value still to come.
  void add_frame(guint64 number) {
    frames.push_back(number);
    results.emplace_back();
    errors.emplace_back();
  }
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

// Hands `value` to on_settled when it is a promise (true), so its result is awaited.
bool await_promise(JSCContext* context, JSCValue* value, const std::shared_ptr<ScriptRun>& run,
                   std::size_t index) {
  const auto await = evaluate_page_script(context, page_js::extension_await);
  const auto settle = GObjectPtr<JSCValue>::adopt(jsc_value_new_function(
      context, nullptr, G_CALLBACK(on_settled), new Settling{run, index},
      [](gpointer data) { delete static_cast<Settling*>(data); }, G_TYPE_NONE, 2, G_TYPE_BOOLEAN,
      JSC_TYPE_VALUE));
  const auto taken = GObjectPtr<JSCValue>::adopt(
      await && jsc_value_is_function(await.get())
          ? jsc_value_function_call(await.get(), JSC_TYPE_VALUE, value, JSC_TYPE_VALUE,
                                    settle.get(), G_TYPE_NONE)
          : nullptr);
  const bool promise =
      taken && jsc_value_is_boolean(taken.get()) && jsc_value_to_boolean(taken.get());
  jsc_context_clear_exception(context);
  return promise;
}

void change_styles(const InstanceKey& key, JSCContext* context, const char* method,
                   const char* text) {
  auto& styles = module().styles;
  auto found = styles.find(key);
  if (found == styles.end()) {
    auto keeper = evaluate_page_script(context, page_js::extension_styles);
    if (!keeper || !jsc_value_is_object(keeper.get())) {
      jsc_context_clear_exception(context);
      return;
    }
    found = styles.emplace(key, std::move(keeper)).first;
  }
  const auto done = GObjectPtr<JSCValue>::adopt(jsc_value_object_invoke_method(
      found->second.get(), method, G_TYPE_STRING, text, G_TYPE_NONE));
  jsc_context_clear_exception(context);
}

// The pieces one after the other, each under its own name; the last one's value counts. A piece
// that throws ends the frame's run with its error (returned); the other frames still run.
std::optional<std::string> run_pieces(JSCContext* context,
                                      const std::vector<std::pair<std::string, std::string>>& code,
                                      GObjectPtr<JSCValue>& value) {
  for (const auto& [text, source] : code) {
    const auto size = static_cast<gssize>(text.size());
    value = GObjectPtr<JSCValue>::adopt(
        source.empty()
            ? jsc_context_evaluate(context, text.data(), size)
            : jsc_context_evaluate_with_source_uri(context, text.data(), size, source.c_str(), 1));
    if (JSCException* thrown = jsc_context_get_exception(context)) {
      const char* message = jsc_exception_get_message(thrown);
      std::string failure = message ? message : "The script failed";
      jsc_context_clear_exception(context);
      return failure;
    }
  }
  return std::nullopt;
}

// The frames named by number (`all_frames` false: the top frame when none is named), or every
// frame of the page; none when a frame named is not known, with the error in `missing`.
std::vector<WebKitFrame*> frames_of(guint64 page_id, std::vector<guint64> named, bool all_frames,
                                    std::string& missing) {
  const ContentModule& state = module();
  std::vector<WebKitFrame*> frames;
  if (named.empty() && !all_frames) named.push_back(0);
  if (named.empty()) {
    if (const auto known = state.frames.find(page_id); known != state.frames.end()) {
      for (const auto& [number, frame] : known->second)
        frames.push_back(frame);
    }
  } else {
    for (guint64 number : named) {
      WebKitFrame* frame = state.frame(page_id, number);
      if (!frame) {
        missing = "No frame with id " + std::to_string(number) + " in the tab";
        return {};
      }
      frames.push_back(frame);
    }
  }
  if (frames.empty()) missing = "No frame with id 0 in the tab";
  return frames;
}

}  // namespace

// The app's request: (id, what, code as (text, source name) pieces, all frames, frames, match
// about:blank, host patterns), `what` being 0 for a script, 1 to add a style sheet and 2 to
// remove one; no frames named is the top frame (every frame with all frames). Runs in the
// extension's world of each frame named whose address a pattern matches; a frame named that is
// out of reach or gone is an error, frames out of reach among all frames are left out. The
// answer is {"results": [{"frameId", "result"}, ...]} or {"error": "..."}.
void run_for_app(WebKitWebPage* page, WebKitUserMessage* message) {
  auto run = std::make_shared<ScriptRun>();
  run->message = GObjectPtr<WebKitUserMessage>::ref(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sya(ss)batbas)"))) {
    return run->fail("invalid request");
  }
  const gchar* id = nullptr;
  guchar what = 0;
  GVariant* code_list = nullptr;
  gboolean all_frames = FALSE;
  GVariant* frame_list = nullptr;
  gboolean about_blank = FALSE;
  GVariant* pattern_list = nullptr;
  g_variant_get(parameters, "(&sy@a(ss)b@atb@as)", &id, &what, &code_list, &all_frames, &frame_list,
                &about_blank, &pattern_list);
  const auto code_held = GRefPtr<GVariant>::adopt(code_list);
  const auto frames_held = GRefPtr<GVariant>::adopt(frame_list);
  const auto patterns_held = GRefPtr<GVariant>::adopt(pattern_list);
  GVariantIter iter;
  std::vector<std::pair<std::string, std::string>> code;
  const gchar* code_text = nullptr;
  const gchar* code_source = nullptr;
  g_variant_iter_init(&iter, code_list);
  while (g_variant_iter_next(&iter, "(&s&s)", &code_text, &code_source))
    code.emplace_back(code_text, code_source);
  std::vector<guint64> named;
  guint64 frame_number_named = 0;
  g_variant_iter_init(&iter, frame_list);
  while (g_variant_iter_next(&iter, "t", &frame_number_named))
    named.push_back(frame_number_named);
  std::vector<MatchPattern> patterns;
  const gchar* pattern_text = nullptr;
  g_variant_iter_init(&iter, pattern_list);
  while (g_variant_iter_next(&iter, "&s", &pattern_text)) {
    if (auto pattern = MatchPattern::parse(pattern_text)) patterns.push_back(std::move(*pattern));
  }
  if (what > 2 || code.empty() || (what != 0 && code.size() != 1)) {
    return run->fail("invalid request");
  }

  const auto extensions = module().extensions;
  const Extension* extension = nullptr;
  for (const Extension& candidate : *extensions) {
    if (candidate.id == id) extension = &candidate;
  }
  if (!extension) return run->fail("The extension is not loaded");

  const guint64 page_id = webkit_web_page_get_id(page);
  const bool chosen = !named.empty() || !all_frames;
  std::string missing;
  const std::vector<WebKitFrame*> frames =
      frames_of(page_id, std::move(named), all_frames, missing);
  if (frames.empty()) return run->fail(missing);

  // Counts itself until every frame has run, so that a promise settled at once cannot answer
  // before the frames after it.
  run->waiting = 1;
  for (WebKitFrame* frame : frames) {
    const auto context = GObjectPtr<JSCContext>::adopt(
        webkit_frame_get_js_context_for_script_world(frame, extension->world));
    auto address = frame_address(frame, context.get(), about_blank);
    const bool reached =
        address && std::any_of(patterns.begin(), patterns.end(), [&](const MatchPattern& pattern) {
          return pattern.matches(*address);
        });
    if (!reached) {
      if (chosen) return run->fail("Missing host permission for the frame");
      continue;
    }
    const guint64 number = frame_number(frame);
    const InstanceKey key{page_id, number, extension->id};
    // What runs gets the extension's API as its content scripts do.
    if (!module().instances.contains(key)) {
      make_api(*extension, page, frame, context.get(), ApiContext::ContentScript);
    }
    run->add_frame(number);
    if (what != 0) {
      change_styles(key, context.get(), what == 1 ? "insert" : "remove",
                    code.front().first.c_str());
      continue;
    }
    GObjectPtr<JSCValue> value;
    if (auto failure = run_pieces(context.get(), code, value)) {
      run->errors.back() = Value::object().set("message", std::move(*failure));
    } else if (value) {
      ++run->waiting;
      if (!await_promise(context.get(), value.get(), run, run->results.size() - 1)) {
        run->results.back() = json_of(context.get(), value.get());
        --run->waiting;
      }
    }
  }
  if (run->waiting > 1) {
    run->timer = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kPromiseSeconds, on_promise_timeout,
                                            new std::shared_ptr<ScriptRun>(run), [](gpointer data) {
                                              delete static_cast<std::shared_ptr<ScriptRun>*>(data);
                                            });
  }
  run->settle_one();
}

}  // namespace vimo::shell::gtk::webext
