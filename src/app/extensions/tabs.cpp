#include "app/extensions/tabs.h"

#include <algorithm>
#include <set>
#include <utility>

#include "app/extensions/api_args.h"
#include "app/extensions/host.h"
#include "base/json/record.h"
#include "base/url/url.h"
#include "base/webext/match_pattern.h"

namespace vimo::extensions {

namespace {

using json::Value;

constexpr std::string_view kInvalid = "invalid request";
// Room for the request around the largest script an extension may run.
constexpr std::size_t kRequestLimit = kScriptFileLimit + 4096;

std::string compact(const Value& value) {
  return json::write_compact(value, json::KeyOrder::Inserted);
}

std::string no_tab(std::int64_t id) {
  return "No tab with id: " + std::to_string(id) + ".";
}

// What a frame's script threw, as the message a rejection carries: an Error's message, else the
// value itself.
std::string thrown_text(const Value& error) {
  if (const Value* message = error.find("message");
      message && message->kind() == Value::Kind::String) {
    return message->as_string();
  }
  const Value* value = error.find("value");
  if (value && value->kind() == Value::Kind::String) return value->as_string();
  return value ? compact(*value) : std::string("undefined");
}

std::string no_window(std::int64_t id) {
  return "No window with id: " + std::to_string(id) + ".";
}

const Value* arg(const Value& args, std::size_t index) {
  return index < args.items().size() ? &args.items()[index] : nullptr;
}

std::optional<std::int64_t> integer(const Value* value) {
  if (!value) return std::nullopt;
  if (value->kind() == Value::Kind::Unsigned && value->as_unsigned() <= INT64_MAX) {
    return static_cast<std::int64_t>(value->as_unsigned());
  }
  if (value->kind() == Value::Kind::Signed) return value->as_signed();
  if (value->kind() == Value::Kind::Float) {
    const double number = value->as_double();
    if (number >= -1e15 && number <= 1e15 &&
        number == static_cast<double>(static_cast<std::int64_t>(number))) {
      return static_cast<std::int64_t>(number);
    }
  }
  return std::nullopt;
}

const Value* member(const Value* object, std::string_view key) {
  if (!object || object->kind() != Value::Kind::Object) return nullptr;
  return object->find(key);
}

std::optional<bool> flag(const Value* object, std::string_view key) {
  const Value* value = member(object, key);
  if (!value || value->kind() != Value::Kind::Bool) return std::nullopt;
  return value->as_bool();
}

std::optional<std::string> text(const Value* object, std::string_view key) {
  const Value* value = member(object, key);
  if (!value || value->kind() != Value::Kind::String) return std::nullopt;
  return value->as_string();
}

std::string state_name(const shell::Window& window) {
  if (window.is_minimized()) return "minimized";
  if (window.is_fullscreen()) return "fullscreen";
  if (window.is_maximized()) return "maximized";
  return "normal";
}

Value event_text_args(std::string_view name, Value args) {
  return Value::object()
      .set("type", "event")
      .set("name", std::string(name))
      .set("args", std::move(args));
}

}  // namespace

struct Tabs::State : std::enable_shared_from_this<Tabs::State> {
  struct Tab {
    std::int64_t id = 0;
    std::weak_ptr<shell::Window> window;
    const shell::Window* key = nullptr;
    // The shown (committed) document's address and title: the engine's own address runs ahead
    // to a navigation's pending one, and its title empties as a navigation starts, while the
    // frame still holds the old document.
    std::string url;
    std::string title;
    std::string favicon;
    // The pending address the extensions were last told of.
    std::string pending;
    bool loading = true;
    // Between a navigation's start and its commit.
    bool provisional = false;
  };

  Executor& executor;
  std::function<Host*()> host;
  Emit emit;
  Permissions permissions;
  std::vector<Tab> tabs;
  std::int64_t next_id = 1;
  bool window_open = false;
  std::optional<std::int64_t> last_active;
  std::int64_t last_focus = kWindowIdNone;
  bool settling = false;

  State(Executor& exec, std::function<Host*()> find_host)
      : executor(exec), host(std::move(find_host)) {}

  static std::shared_ptr<shell::Window> live(const Tab& tab) {
    auto window = tab.window.lock();
    if (!window || window->is_closed()) return nullptr;
    return window;
  }

  std::vector<const Tab*> live_tabs() const {
    std::vector<const Tab*> out;
    for (const Tab& tab : tabs) {
      if (live(tab)) out.push_back(&tab);
    }
    return out;
  }

  Tab* find(std::int64_t id) {
    for (Tab& tab : tabs) {
      if (tab.id == id && live(tab)) return &tab;
    }
    return nullptr;
  }

  Tab* find(const shell::Window& window) {
    for (Tab& tab : tabs) {
      if (tab.key == &window) return &tab;
    }
    return nullptr;
  }

  // The first live tab whose window has the keyboard focus, else the first live tab.
  const Tab* active_tab() const {
    const auto all = live_tabs();
    for (const Tab* tab : all) {
      if (live(*tab)->is_focused()) return tab;
    }
    return all.empty() ? nullptr : all.front();
  }

  bool any_focused() const {
    const auto all = live_tabs();
    return std::any_of(all.begin(), all.end(),
                       [](const Tab* tab) { return live(*tab)->is_focused(); });
  }

  static const std::string& current_url(const Tab& tab) { return tab.url; }

  // Loading from the app's request on, before the engine tells of the load's start.
  static bool is_loading(const Tab& tab) {
    if (tab.loading) return true;
    auto window = live(tab);
    return window && window->webview().is_loading();
  }

  // Where a navigation under way goes, when the engine knows it yet.
  static std::optional<std::string> pending_url(const Tab& tab) {
    auto window = live(tab);
    if (!window || !is_loading(tab)) return std::nullopt;
    auto address = window->webview().url();
    if (!address || *address == tab.url) return std::nullopt;
    return address;
  }

  // Whether the extension sees the tab's address and title.
  bool sees(const shell::HostedExtension& extension, const Tab& tab, bool active) {
    if (permissions.has(extension, "tabs")) return true;
    if (active && permissions.has(extension, "activeTab")) return true;
    auto address = url::Url::parse(current_url(tab));
    return address && permissions.reaches(extension, *address);
  }

  // The pending address is the next document's: activeTab, given for the shown one, does not
  // reach it.
  bool sees_pending(const shell::HostedExtension& extension, const std::string& pending) {
    if (permissions.has(extension, "tabs")) return true;
    auto address = url::Url::parse(pending);
    return address && permissions.reaches(extension, *address);
  }

  Value tab_value(const shell::HostedExtension& extension, const Tab& tab) {
    const auto all = live_tabs();
    const auto place = std::find(all.begin(), all.end(), &tab);
    const Tab* active = active_tab();
    const bool is_active = active == &tab;
    auto window = live(tab);
    Value value = Value::object();
    value.set("id", tab.id);
    value.set("index", static_cast<std::int64_t>(place - all.begin()));
    value.set("windowId", kExtensionWindowId);
    value.set("active", is_active);
    value.set("highlighted", is_active);
    value.set("selected", is_active);
    value.set("pinned", false);
    value.set("audible", false);
    value.set("discarded", false);
    value.set("autoDiscardable", false);
    value.set("mutedInfo", Value::object().set("muted", false));
    value.set("incognito", window && window->webview().is_incognito());
    value.set("status", is_loading(tab) ? "loading" : "complete");
    if (window) {
      const shell::Size size = window->inner_size();
      value.set("width", static_cast<std::int64_t>(size.width));
      value.set("height", static_cast<std::int64_t>(size.height));
    }
    if (sees(extension, tab, is_active)) {
      value.set("url", tab.url);
      value.set("title", tab.title);
      if (!tab.favicon.empty()) value.set("favIconUrl", tab.favicon);
    }
    if (auto pending = pending_url(tab); pending && sees_pending(extension, *pending)) {
      value.set("pendingUrl", *pending);
    }
    return value;
  }

  // The one extension window, drawn by the native window of the active tab; none without tabs.
  std::optional<Value> window_value(const shell::HostedExtension& extension, bool populate) {
    const Tab* active = active_tab();
    if (!active) return std::nullopt;
    auto window = live(*active);
    const shell::Size size = window->inner_size();
    const shell::Position position = window->position();
    Value value = Value::object();
    value.set("id", kExtensionWindowId);
    value.set("focused", any_focused());
    value.set("top", static_cast<std::int64_t>(position.y));
    value.set("left", static_cast<std::int64_t>(position.x));
    value.set("width", static_cast<std::int64_t>(size.width));
    value.set("height", static_cast<std::int64_t>(size.height));
    value.set("incognito", window->webview().is_incognito());
    value.set("type", "normal");
    value.set("state", state_name(*window));
    value.set("alwaysOnTop", window->is_always_on_top());
    if (populate) {
      Value list = Value::array();
      for (const Tab* tab : live_tabs())
        list.push_back(tab_value(extension, *tab));
      value.set("tabs", std::move(list));
    }
    return value;
  }

  // Hands an event to every loaded extension; `args` makes its arguments for one extension, or
  // none to leave that extension out.
  void emit_all(std::string_view name,
                const std::function<std::optional<Value>(const shell::HostedExtension&)>& args) {
    Host* found = host ? host() : nullptr;
    if (!emit || !found) return;
    for (const std::string& id : found->loaded_ids()) {
      const shell::HostedExtension* extension = found->loaded(id);
      if (!extension) continue;
      if (auto made = args(*extension)) emit(id, compact(event_text_args(name, std::move(*made))));
    }
  }

  // The active tab and the focused window as they are now; listeners hear of a change.
  void settle() {
    const Tab* active = active_tab();
    const std::optional<std::int64_t> now = active ? std::optional(active->id) : std::nullopt;
    if (now && now != last_active) {
      Value info = Value::object().set("tabId", *now).set("windowId", kExtensionWindowId);
      if (last_active && find(*last_active)) info.set("previousTabId", *last_active);
      emit_all("tabs.onActivated",
               [&](const shell::HostedExtension&) { return Value::array().push_back(info); });
    }
    last_active = now;
    const std::int64_t focus = any_focused() ? kExtensionWindowId : kWindowIdNone;
    if (focus != last_focus) {
      last_focus = focus;
      emit_all("windows.onFocusChanged",
               [&](const shell::HostedExtension&) { return Value::array().push_back(focus); });
    }
  }

  void removed(const Tab& tab) {
    const bool last = live_tabs().empty();
    emit_all("tabs.onRemoved", [&](const shell::HostedExtension&) {
      return Value::array().push_back(tab.id).push_back(
          Value::object().set("windowId", kExtensionWindowId).set("isWindowClosing", last));
    });
    if (last && window_open) {
      window_open = false;
      emit_all("windows.onRemoved", [](const shell::HostedExtension&) {
        return Value::array().push_back(kExtensionWindowId);
      });
    }
  }

  // Tabs whose window went away without a word leave the list.
  void prune() {
    std::vector<Tab> gone;
    for (auto it = tabs.begin(); it != tabs.end();) {
      if (live(*it)) {
        ++it;
      } else {
        gone.push_back(std::move(*it));
        it = tabs.erase(it);
      }
    }
    for (const Tab& tab : gone)
      removed(tab);
  }

  void changed(const Tab& tab, const Value& info) {
    const std::int64_t id = tab.id;
    emit_all(
        "tabs.onUpdated", [&](const shell::HostedExtension& extension) -> std::optional<Value> {
          const Tab* now = find(id);
          if (!now) return std::nullopt;
          const bool seen = sees(extension, *now, active_tab() == now);
          Value shown = Value::object();
          for (const json::Member& item : info.members()) {
            if (!seen && (item.key == "url" || item.key == "title" || item.key == "favIconUrl")) {
              continue;
            }
            shown.set(item.key, item.value);
          }
          if (shown.members().empty()) return std::nullopt;
          return Value::array()
              .push_back(id)
              .push_back(std::move(shown))
              .push_back(tab_value(extension, *now));
        });
  }

  // The navigation under way heads to another address: news only to the extensions that see
  // it. Browsers have no change key for it and tell it as they tell a navigation's start.
  void pending_changed(const Tab& tab, const std::string& pending) {
    const std::int64_t id = tab.id;
    emit_all("tabs.onUpdated",
             [&](const shell::HostedExtension& extension) -> std::optional<Value> {
               const Tab* now = find(id);
               if (!now || !sees_pending(extension, pending)) return std::nullopt;
               return Value::array()
                   .push_back(id)
                   .push_back(Value::object().set("status", "loading"))
                   .push_back(tab_value(extension, *now));
             });
  }

  void reply_with_tab(const shell::HostedExtension& extension, std::int64_t id,
                      shell::ExtensionReply& reply) {
    const Tab* tab = find(id);
    if (!tab) return reply(error_reply(no_tab(id)));
    reply(value_reply(tab_value(extension, *tab)));
  }

  // The tab a request names: `id`, or the active tab when it names none.
  Tab* target(const Value* id, std::string& error) {
    if (!id || id->is_null()) {
      const Tab* active = active_tab();
      if (!active) error = "No tab is open";
      return active ? find(active->id) : nullptr;
    }
    auto number = integer(id);
    if (!number) {
      error = std::string(kInvalid);
      return nullptr;
    }
    Tab* tab = find(*number);
    if (!tab) error = no_tab(*number);
    return tab;
  }

  bool matches_query(const shell::HostedExtension& extension, const Tab& tab, const Value* query) {
    const Tab* active = active_tab();
    const bool is_active = active == &tab;
    if (auto want = flag(query, "active"); want && *want != is_active) return false;
    if (auto want = flag(query, "highlighted"); want && *want != is_active) return false;
    // Every tab is in the one window, which is the current and the last focused one.
    for (const char* key : {"currentWindow", "lastFocusedWindow"}) {
      if (auto want = flag(query, key); want && !*want) return false;
    }
    if (auto want = integer(member(query, "windowId"));
        want && *want != kExtensionWindowId && *want != kWindowIdCurrent) {
      return false;
    }
    for (const char* key : {"pinned", "audible", "discarded", "muted"}) {
      if (auto want = flag(query, key); want && *want) return false;
    }
    if (auto want = text(query, "windowType"); want && *want != "normal") return false;
    if (auto want = text(query, "status");
        want && *want != (is_loading(tab) ? "loading" : "complete")) {
      return false;
    }
    if (auto want = integer(member(query, "index"))) {
      const auto all = live_tabs();
      const auto place = std::find(all.begin(), all.end(), &tab) - all.begin();
      if (*want != place) return false;
    }
    const bool seen = sees(extension, tab, is_active);
    if (auto want = text(query, "title")) {
      if (!seen || !glob_matches(*want, tab.title)) return false;
    }
    if (const Value* patterns = member(query, "url")) {
      std::vector<std::string> list;
      if (patterns->kind() == Value::Kind::String) list.push_back(patterns->as_string());
      if (patterns->kind() == Value::Kind::Array) {
        for (const Value& item : patterns->items()) {
          if (item.kind() == Value::Kind::String) list.push_back(item.as_string());
        }
      }
      auto address = url::Url::parse(current_url(tab));
      if (!seen || !address) return false;
      const bool hit = std::any_of(list.begin(), list.end(), [&](const std::string& item) {
        auto pattern = MatchPattern::parse(item);
        return pattern && pattern->matches(*address);
      });
      if (!hit) return false;
    }
    return true;
  }

  void query(const shell::HostedExtension& extension, const Value& args,
             shell::ExtensionReply& reply) {
    const Value* query = arg(args, 0);
    if (query && !query->is_null() && query->kind() != Value::Kind::Object) {
      return reply(error_reply(kInvalid));
    }
    if (const Value* patterns = member(query, "url")) {
      std::vector<const Value*> items;
      if (patterns->kind() == Value::Kind::Array) {
        for (const Value& item : patterns->items())
          items.push_back(&item);
      } else {
        items.push_back(patterns);
      }
      for (const Value* item : items) {
        if (item->kind() != Value::Kind::String) return reply(error_reply(kInvalid));
        if (auto parsed = MatchPattern::parse(item->as_string()); !parsed) {
          return reply(error_reply("Invalid url pattern '" + item->as_string() + "'"));
        }
      }
    }
    Value list = Value::array();
    for (const Tab* tab : live_tabs()) {
      if (matches_query(extension, *tab, query)) list.push_back(tab_value(extension, *tab));
    }
    reply(value_reply(std::move(list)));
  }

  void update(const shell::HostedExtension& extension, const Value& args,
              shell::ExtensionReply& reply) {
    // update([tabId,] properties)
    const bool named = args.items().size() >= 2;
    std::string error;
    Tab* tab = target(named ? arg(args, 0) : nullptr, error);
    if (!tab) return reply(error_reply(error));
    const Value* properties = arg(args, named ? 1 : 0);
    if (!properties || properties->kind() != Value::Kind::Object) {
      return reply(error_reply(kInvalid));
    }
    auto window = live(*tab);
    if (const Value* address = properties->find("url")) {
      if (address->kind() != Value::Kind::String) return reply(error_reply(kInvalid));
      auto base = url::Url::parse("webkit-extension://" + extension.host + "/");
      auto parsed = url::Url::parse(address->as_string(), base ? &*base : nullptr);
      if (!parsed || (parsed->protocol() != "http:" && parsed->protocol() != "https:")) {
        return reply(
            error_reply("Cannot open " + address->as_string() +
                        " in the app's windows: only http and https addresses open there"));
      }
      if (auto loaded = window->webview().load_url(std::string(parsed->href())); !loaded) {
        return reply(error_reply(loaded.error()));
      }
    }
    if (auto active = flag(properties, "active"); active && *active) {
      window->show();
      window->set_focus();
    }
    reply(value_reply(tab_value(extension, *tab)));
  }

  void run_script(const shell::HostedExtension& extension,
                  shell::ExtensionScriptSpec::Action action, const Value& args,
                  shell::ExtensionReply& reply) {
    // executeScript([tabId,] details), insertCSS and removeCSS alike
    const bool named = args.items().size() >= 2;
    std::string error;
    Tab* tab = target(named ? arg(args, 0) : nullptr, error);
    if (!tab) return reply(error_reply(error));
    const Value* details = arg(args, named ? 1 : 0);
    if (!details || details->kind() != Value::Kind::Object) return reply(error_reply(kInvalid));
    auto code = text(details, "code");
    auto file = text(details, "file");
    if (code.has_value() == file.has_value()) {
      return reply(error_reply("Exactly one of code and file must be given"));
    }
    shell::ExtensionScriptSpec spec;
    spec.action = action;
    spec.all_frames = flag(details, "allFrames").value_or(false);
    spec.match_about_blank = flag(details, "matchAboutBlank").value_or(false);
    if (const Value* frame = member(details, "frameId")) {
      auto number = integer(frame);
      if (!number || *number < 0) return reply(error_reply(kInvalid));
      spec.frames.push_back(static_cast<std::uint64_t>(*number));
    }
    std::vector<std::string> files;
    if (file) files.push_back(*file);
    // The answer is each frame's value alone; a style sheet's is nothing. A script that threw
    // in a frame fails the call with its message, as this older API does in browsers.
    const bool css = action != shell::ExtensionScriptSpec::Action::RunScript;
    inject(
        extension, *tab, std::move(spec), std::move(code), std::move(files),
        [css](Value results) -> Result<Value> {
          if (css) return Value();
          Value values = Value::array();
          for (const Value& item : results.items()) {
            if (const Value* error = item.find("error")) return fail(thrown_text(*error));
            const Value* result = item.find("result");
            values.push_back(result ? *result : Value());
          }
          return values;
        },
        reply);
  }

  // scripting.executeScript / insertCSS / removeCSS (injection): the target names the tab and
  // its frames; a script is a function with its arguments or files, a style sheet its text or
  // files. Scripts answer [{frameId, result}] per frame reached.
  void scripting(const shell::HostedExtension& extension, shell::ExtensionScriptSpec::Action action,
                 const Value& args, shell::ExtensionReply& reply) {
    if (!permissions.has(extension, "scripting")) {
      return reply(error_reply("The extension does not hold the \"scripting\" permission"));
    }
    const Value* injection = arg(args, 0);
    const Value* where = member(injection, "target");
    if (!where || where->kind() != Value::Kind::Object) {
      return reply(error_reply("The injection names no target"));
    }
    auto id = integer(member(where, "tabId"));
    if (!id) return reply(error_reply("The injection's target names no tabId"));
    Tab* tab = find(*id);
    if (!tab) return reply(error_reply(no_tab(*id)));
    shell::ExtensionScriptSpec spec;
    spec.action = action;
    spec.all_frames = flag(where, "allFrames").value_or(false);
    if (const Value* frames = member(where, "frameIds")) {
      if (frames->kind() != Value::Kind::Array) return reply(error_reply(kInvalid));
      if (spec.all_frames) {
        return reply(error_reply("Cannot specify both 'allFrames' and 'frameIds'."));
      }
      for (const Value& item : frames->items()) {
        auto number = integer(&item);
        if (!number || *number < 0) return reply(error_reply(kInvalid));
        spec.frames.push_back(static_cast<std::uint64_t>(*number));
      }
    }
    const bool css = action != shell::ExtensionScriptSpec::Action::RunScript;
    // The page's script hands a function over as its source text, called with its arguments.
    auto code = text(injection, css ? "css" : "code");
    std::vector<std::string> files;
    const Value* listed = member(injection, "files");
    if (listed) {
      if (listed->kind() != Value::Kind::Array || listed->items().empty()) {
        return reply(error_reply("files must name at least one file"));
      }
      for (const Value& item : listed->items()) {
        if (item.kind() != Value::Kind::String) return reply(error_reply(kInvalid));
        files.push_back(item.as_string());
      }
    }
    if (code.has_value() == (listed != nullptr)) {
      return reply(error_reply(css ? "Exactly one of css and files must be given"
                                   : "Exactly one of func and files must be given"));
    }
    inject(
        extension, *tab, std::move(spec), std::move(code), std::move(files),
        [css](Value results) -> Result<Value> { return css ? Value() : std::move(results); },
        reply);
  }

  // Runs `code`, or the extension's `files` read off the main thread, in `tab` where the
  // extension may reach it; `answer` makes the reply's value of the frames' results.
  void inject(const shell::HostedExtension& extension, const Tab& tab,
              shell::ExtensionScriptSpec spec, std::optional<std::string> code,
              std::vector<std::string> files, std::function<Result<Value>(Value)> answer,
              shell::ExtensionReply& reply) {
    spec.extension_id = extension.id;
    // Where the extension may run it: its host patterns, and with activeTab the active tab's
    // own origin.
    spec.patterns = permissions.origins(extension);
    const bool active = active_tab() == &tab;
    auto address = url::Url::parse(current_url(tab));
    if (active && address && permissions.has(extension, "activeTab") &&
        (address->protocol() == "http:" || address->protocol() == "https:")) {
      spec.patterns.push_back(std::string(address->protocol()) + "//" +
                              std::string(address->host()) + "/*");
    }
    const bool allowed =
        address && std::any_of(spec.patterns.begin(), spec.patterns.end(), [&](const auto& item) {
          auto pattern = MatchPattern::parse(item);
          return pattern && pattern->matches(*address);
        });
    if (!allowed) {
      return reply(error_reply("Missing host permission for the tab " + std::to_string(tab.id)));
    }
    std::weak_ptr<shell::Window> window = tab.window;
    auto finish = [window, reply = std::move(reply), answer = std::move(answer)](
                      shell::ExtensionScriptSpec ready, const std::string& failure) {
      if (!failure.empty()) return reply(error_reply(failure));
      auto target = window.lock();
      if (!target || target->is_closed()) return reply(error_reply("The tab was closed"));
      target->run_extension_script(std::move(ready), [reply, answer](Result<std::string> done) {
        if (!done) return reply(error_reply(done.error()));
        auto results = json::read(*done, json::any());
        if (!results || results->kind() != Value::Kind::Array) {
          return reply(error_reply("The tab sent no result"));
        }
        auto value = answer(std::move(*results));
        if (!value) return reply(error_reply(value.error()));
        reply(value_reply(std::move(*value)));
      });
    };
    if (code) {
      spec.code.push_back({std::move(*code), {}});
      return finish(std::move(spec), {});
    }
    // The files are read off the main thread; the tab may be gone by then. A style sheet's
    // files make one sheet, so that removing them names the same text.
    std::weak_ptr<State> weak = weak_from_this();
    const std::string base = "webkit-extension://" + extension.host + "/";
    executor.spawn([weak, &exec = executor, folder = extension.folder, files = std::move(files),
                    base, spec = std::move(spec), finish = std::move(finish)]() mutable {
      std::string failure;
      const bool css = spec.action != shell::ExtensionScriptSpec::Action::RunScript;
      for (const std::string& name : files) {
        auto read = read_extension_file(folder, name);
        if (!read) {
          failure = "Could not read " + read.error();
          break;
        }
        if (css && !spec.code.empty()) {
          spec.code.front().text.append("\n").append(*read);
        } else {
          spec.code.push_back(
              {std::move(*read),
               css ? std::string() : base + (name.starts_with('/') ? name.substr(1) : name)});
        }
      }
      exec.post([weak, failure = std::move(failure), spec = std::move(spec),
                 finish = std::move(finish)]() mutable {
        if (!weak.lock()) return;
        finish(std::move(spec), failure);
      });
    });
  }

  void windows_request(const shell::HostedExtension& extension, const std::string& method,
                       const Value& args, shell::ExtensionReply& reply) {
    if (method == "windows.create") {
      return reply(error_reply(
          "windows.create is not supported: extensions cannot open windows in this app"));
    }
    if (method == "windows.getAll") {
      const bool populate = flag(arg(args, 0), "populate").value_or(false);
      Value list = Value::array();
      if (auto window = window_value(extension, populate)) list.push_back(std::move(*window));
      return reply(value_reply(std::move(list)));
    }
    // get(windowId, getInfo), update(windowId, info), remove(windowId); getCurrent(getInfo),
    // getLastFocused(getInfo).
    const bool named =
        method == "windows.get" || method == "windows.update" || method == "windows.remove";
    if (named) {
      auto id = integer(arg(args, 0));
      if (!id) return reply(error_reply(kInvalid));
      if (*id != kExtensionWindowId && *id != kWindowIdCurrent) {
        return reply(error_reply(no_window(*id)));
      }
    }
    const Value* info = arg(args, named ? 1 : 0);
    const bool populate = flag(info, "populate").value_or(false);
    const Tab* active = active_tab();
    if (!active) return reply(error_reply(no_window(kExtensionWindowId)));
    auto window = live(*active);
    if (method == "windows.remove") {
      // Every app window closes as the user would close it: the app's own close rule may keep
      // a window and hide it instead.
      for (const Tab* tab : live_tabs())
        live(*tab)->close();
      return reply(value_reply(Value()));
    }
    if (method == "windows.update") {
      if (info && info->kind() != Value::Kind::Object) return reply(error_reply(kInvalid));
      if (auto state = text(info, "state")) {
        if (*state == "minimized") {
          window->minimize();
        } else if (*state == "maximized") {
          window->unminimize();
          window->maximize();
        } else if (*state == "fullscreen") {
          window->set_fullscreen(true);
        } else if (*state == "normal") {
          window->unminimize();
          window->set_fullscreen(false);
          window->unmaximize();
        } else {
          return reply(error_reply("Invalid value for state: " + *state));
        }
      }
      auto width = integer(member(info, "width"));
      auto height = integer(member(info, "height"));
      if (width || height) {
        const shell::Size size = window->inner_size();
        window->set_inner_size(
            shell::Size{width && *width > 0 ? static_cast<unsigned>(*width) : size.width,
                        height && *height > 0 ? static_cast<unsigned>(*height) : size.height});
      }
      auto left = integer(member(info, "left"));
      auto top = integer(member(info, "top"));
      if (left || top) {
        const shell::Position position = window->position();
        window->set_position(shell::Position{left ? static_cast<int>(*left) : position.x,
                                             top ? static_cast<int>(*top) : position.y});
      }
      if (auto focused = flag(info, "focused"); focused && *focused) {
        window->show();
        window->set_focus();
      }
    }
    reply(value_reply(*window_value(extension, populate)));
  }

  void handle(const shell::HostedExtension& extension,
              const std::shared_ptr<shell::ExtensionEndpoint>& endpoint, bool in_tab,
              const std::string& method, const Value& args, shell::ExtensionReply& reply) {
    prune();
    if (method == "tabs.query") return query(extension, args, reply);
    if (method == "tabs.get") {
      auto id = integer(arg(args, 0));
      if (!id) return reply(error_reply(kInvalid));
      return reply_with_tab(extension, *id, reply);
    }
    if (method == "tabs.getCurrent") {
      // Only a page shown in an app window has a tab of its own.
      const Tab* own = nullptr;
      if (in_tab && endpoint) {
        for (const Tab& tab : tabs) {
          if (tab.key == endpoint.get() && live(tab)) own = &tab;
        }
      }
      return reply(value_reply(own ? tab_value(extension, *own) : Value()));
    }
    // The app opens no tab for an extension; the extension hears that none was made.
    if (method == "tabs.create") return reply(value_reply(Value()));
    if (method == "tabs.update") return update(extension, args, reply);
    using Action = shell::ExtensionScriptSpec::Action;
    if (method == "tabs.executeScript")
      return run_script(extension, Action::RunScript, args, reply);
    if (method == "tabs.insertCSS") return run_script(extension, Action::InsertCss, args, reply);
    if (method == "tabs.removeCSS") return run_script(extension, Action::RemoveCss, args, reply);
    if (method == "scripting.executeScript")
      return scripting(extension, Action::RunScript, args, reply);
    if (method == "scripting.insertCSS")
      return scripting(extension, Action::InsertCss, args, reply);
    if (method == "scripting.removeCSS")
      return scripting(extension, Action::RemoveCss, args, reply);
    if (method == "tabs.reload" || method == "tabs.remove") {
      std::vector<const Value*> ids;
      const Value* first = arg(args, 0);
      if (method == "tabs.remove" && first && first->kind() == Value::Kind::Array) {
        for (const Value& item : first->items())
          ids.push_back(&item);
      } else if (method == "tabs.remove" ||
                 (first && !first->is_null() && first->kind() != Value::Kind::Object)) {
        ids.push_back(first);
      } else {
        ids.push_back(nullptr);
      }
      std::vector<std::shared_ptr<shell::Window>> windows;
      for (const Value* id : ids) {
        std::string error;
        Tab* tab = target(id, error);
        if (!tab) return reply(error_reply(error));
        windows.push_back(live(*tab));
      }
      for (const auto& window : windows) {
        if (method == "tabs.remove") {
          window->close();
        } else if (auto reloaded = window->webview().reload(); !reloaded) {
          return reply(error_reply(reloaded.error()));
        }
      }
      return reply(value_reply(Value()));
    }
    if (method.starts_with("windows.")) return windows_request(extension, method, args, reply);
    auto outcome = permissions.handle(extension, method, args);
    if (!outcome) return reply(error_reply(outcome.error()));
    reply(value_reply(outcome->value));
    if (outcome->event && emit) {
      emit(extension.id,
           compact(event_text_args(
               *outcome->event, Value::array().push_back(permission_set_value(outcome->changed)))));
    }
  }
};

Tabs::Tabs(Executor& executor, std::function<Host*()> host)
    : m_state(std::make_shared<State>(executor, std::move(host))) {}

Tabs::~Tabs() = default;

void Tabs::on_event(Emit emit) {
  m_state->emit = std::move(emit);
}

std::int64_t Tabs::add(const std::shared_ptr<shell::Window>& window) {
  m_state->prune();
  const std::int64_t id = m_state->next_id++;
  State::Tab tab;
  tab.id = id;
  tab.window = window;
  tab.key = window.get();
  // A window that loads nothing yet shows what the engine names; one whose first load is under
  // way shows nothing until that load commits.
  if (!window->webview().is_loading()) {
    if (auto address = window->webview().url()) tab.url = *address;
    tab.title = window->webview().title();
  }
  m_state->tabs.push_back(std::move(tab));
  if (!m_state->window_open) {
    m_state->window_open = true;
    m_state->emit_all("windows.onCreated", [this](const shell::HostedExtension& extension) {
      return Value::array().push_back(*m_state->window_value(extension, false));
    });
  }
  m_state->emit_all("tabs.onCreated", [this, id](const shell::HostedExtension& extension) {
    return Value::array().push_back(m_state->tab_value(extension, *m_state->find(id)));
  });
  m_state->settle();
  return id;
}

std::optional<std::int64_t> Tabs::id_of(const shell::ExtensionEndpoint& endpoint) const {
  for (const State::Tab& tab : m_state->tabs) {
    if (tab.key == &endpoint && State::live(tab)) return tab.id;
  }
  return std::nullopt;
}

std::vector<std::int64_t> Tabs::ids() const {
  std::vector<std::int64_t> out;
  for (const State::Tab* tab : m_state->live_tabs())
    out.push_back(tab->id);
  return out;
}

std::optional<std::int64_t> Tabs::active() const {
  const State::Tab* tab = m_state->active_tab();
  return tab ? std::optional(tab->id) : std::nullopt;
}

void Tabs::page_load(const shell::Window& window, shell::LoadEvent event, const std::string& url) {
  State::Tab* tab = m_state->find(window);
  if (!tab || !State::live(*tab)) return;
  Value info = Value::object();
  switch (event) {
    case shell::LoadEvent::Started:
      // The event's address may be the old document's or the next one's: neither is shown yet.
      tab->provisional = true;
      tab->loading = true;
      tab->pending = State::pending_url(*tab).value_or("");
      info.set("status", "loading");
      break;
    case shell::LoadEvent::Committed: {
      tab->provisional = false;
      tab->loading = true;
      tab->pending.clear();
      if (url != tab->url) {
        tab->url = url;
        info.set("url", url);
      }
      // The engine emptied the title as the navigation started; the new document's comes later.
      if (auto live = State::live(*tab); live && live->webview().title() != tab->title) {
        tab->title = live->webview().title();
        info.set("title", tab->title);
      }
      break;
    }
    case shell::LoadEvent::Finished:
      // Also the end of a navigation that never committed: the tab still shows what it showed.
      tab->provisional = false;
      tab->loading = false;
      tab->pending.clear();
      info.set("status", "complete");
      break;
    case shell::LoadEvent::SameDocument:
      if (!url.empty() && url != tab->url) {
        tab->url = url;
        info.set("url", url);
      }
      break;
    case shell::LoadEvent::Pending:
      // Read again from the engine, as tabs.get reads it.
      if (auto pending = State::pending_url(*tab).value_or(""); pending != tab->pending) {
        tab->pending = pending;
        if (!pending.empty()) m_state->pending_changed(*tab, pending);
      }
      break;
  }
  if (!info.members().empty()) m_state->changed(*tab, info);
}

void Tabs::title_changed(const shell::Window& window, const std::string& title) {
  State::Tab* tab = m_state->find(window);
  // Until the next document commits, the frame shows the old one with its title.
  if (!tab || !State::live(*tab) || tab->provisional || tab->title == title) return;
  tab->title = title;
  m_state->changed(*tab, Value::object().set("title", title));
}

void Tabs::favicon_changed(const shell::Window& window, const std::string& url) {
  State::Tab* tab = m_state->find(window);
  if (!tab || !State::live(*tab) || tab->favicon == url) return;
  tab->favicon = url;
  // An icon going away (the next document has none yet) is no news: the key just leaves the tab.
  if (!url.empty()) m_state->changed(*tab, Value::object().set("favIconUrl", url));
}

void Tabs::focus_changed() {
  if (m_state->settling) return;
  m_state->settling = true;
  std::weak_ptr<State> weak = m_state;
  m_state->executor.post([weak] {
    auto state = weak.lock();
    if (!state) return;
    state->settling = false;
    state->settle();
  });
}

void Tabs::destroyed(const shell::Window& window) {
  (void)window;
  m_state->prune();
  m_state->settle();
}

bool Tabs::handle(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint, bool tab,
                  const shell::ExtensionSource& source, std::string_view request,
                  shell::ExtensionReply& reply) {
  static const std::set<std::string, std::less<>> kMethods = {"tabs.query",
                                                              "tabs.get",
                                                              "tabs.getCurrent",
                                                              "tabs.create",
                                                              "tabs.update",
                                                              "tabs.reload",
                                                              "tabs.remove",
                                                              "tabs.executeScript",
                                                              "tabs.insertCSS",
                                                              "tabs.removeCSS",
                                                              "scripting.executeScript",
                                                              "scripting.insertCSS",
                                                              "scripting.removeCSS",
                                                              "windows.get",
                                                              "windows.getCurrent",
                                                              "windows.getLastFocused",
                                                              "windows.getAll",
                                                              "windows.create",
                                                              "windows.update",
                                                              "windows.remove",
                                                              "permissions.getAll",
                                                              "permissions.contains",
                                                              "permissions.request",
                                                              "permissions.remove"};
  if (request.size() > kRequestLimit) return false;
  auto parsed = json::read(request, json::any());
  if (!parsed || parsed->kind() != Value::Kind::Object) return false;
  const Value* method = parsed->find("method");
  if (!method || method->kind() != Value::Kind::String || !kMethods.contains(method->as_string())) {
    return false;
  }
  const Value* args = parsed->find("args");
  if (!args || args->kind() != Value::Kind::Array) {
    reply(error_reply(kInvalid));
    return true;
  }
  // Content scripts have none of these namespaces.
  if (!source.extension_page) {
    reply(error_reply(method->as_string() + " is not available to content scripts"));
    return true;
  }
  Host* host = m_state->host ? m_state->host() : nullptr;
  const shell::HostedExtension* extension = host ? host->loaded(source.extension_id) : nullptr;
  if (!extension) {
    reply(error_reply("The extension is not loaded"));
    return true;
  }
  // What the answers need, copied: the host may replace its set while a script file is read.
  shell::HostedExtension own;
  own.id = extension->id;
  own.host = extension->host;
  own.folder = extension->folder;
  own.manifest = extension->manifest;
  m_state->handle(own, endpoint, tab, method->as_string(), *args, reply);
  return true;
}

}  // namespace vimo::extensions
