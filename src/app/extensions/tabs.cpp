/*
 * Answers the extensions' tabs.* requests from the tab model, and turns what the shell reports of
 * its windows into model changes and events. A request enters through the table in methods(),
 * whose wrapper finds and copies the calling extension, prunes dead tabs and only then runs the
 * answer, which replies with a value or an error. From the shell's side, add() enters a window,
 * the page, title and favicon reports update its record, and destroyed() drops it. A report stores
 * the new state before raising its event, because the event's tab object is read back from the
 * model.
 */
#include "app/extensions/tabs.h"

#include <algorithm>
#include <utility>

#include "app/extensions/api_args.h"
#include "app/extensions/host.h"
#include "app/extensions/tab_helpers.h"
#include "app/extensions/tab_model.h"
#include "base/json/record.h"
#include "base/url/url.h"
#include "base/webext/match_pattern.h"

namespace vimo::extensions {

namespace {

using json::Value;
using tab_helpers::event_text_args;
using tab_helpers::no_tab;

// What a frame's script threw, as the message a rejection carries: an Error's message, else the
// value itself.
std::string thrown_text(const Value& error) {
  if (const Value* message = error.find("message");
      message && message->kind() == Value::Kind::String) {
    return message->as_string();
  }
  // A thrown string goes out without JSON quotes, and other values in their compact form, so a
  // thrown 5 reads "5". An error with neither message nor value reads "undefined".
  const Value* value = error.find("value");
  if (value && value->kind() == Value::Kind::String) return value->as_string();
  return value ? compact(*value) : std::string("undefined");
}

}  // namespace

void TabModel::reply_with_tab(const shell::HostedExtension& extension, std::int64_t id,
                              shell::ExtensionReply& reply) {
  // find() passes over dead tabs, so the id of a closed window is answered like one that was never
  // given out.
  const Tab* tab = find(id);
  if (!tab) return reply(error_reply(no_tab(id)));
  reply(value_reply(tab_value(extension, *tab)));
}

// Returns null exactly when it has filled `error`. A JSON null counts as no id and means the
// active tab, while a value that is not an integer is refused rather than replaced by the active
// tab.
TabModel::Tab* TabModel::target(const Value* id, std::string& error) {
  if (!id || id->is_null()) {
    const Tab* active = active_tab();
    if (!active) error = "No tab is open";
    // Goes back through the id because active_tab() hands out a const pointer and callers want one
    // they can change.
    return active ? find(active->id) : nullptr;
  }
  auto number = integer_of(id);
  if (!number) {
    error = std::string(kInvalid);
    return nullptr;
  }
  Tab* tab = find(*number);
  if (!tab) error = no_tab(*number);
  return tab;
}

// Each key of the query can only rule the tab out, and a tab that none rules out matches. `tab`
// must be an element of the model's list, since the active tab and the index are found by
// comparing addresses.
bool TabModel::matches_query(const shell::HostedExtension& extension, const Tab& tab,
                             const Value* query) {
  const Tab* active = active_tab();
  const bool is_active = active == &tab;
  if (auto want = flag(query, "active"); want && *want != is_active) return false;
  // Highlighted means the same as active here, as tab_value() tells it.
  if (auto want = flag(query, "highlighted"); want && *want != is_active) return false;
  // Every tab is in the one window, which is the current and the last focused one.
  for (const char* key : {"currentWindow", "lastFocusedWindow"}) {
    if (auto want = flag(query, key); want && !*want) return false;
  }
  if (auto want = integer_of(member(query, "windowId"));
      want && *want != kExtensionWindowId && *want != kWindowIdCurrent) {
    return false;
  }
  for (const char* key : {"pinned", "audible", "discarded", "muted"}) {
    // tab_value() tells these states as false for every tab, so asking for true matches none and
    // asking for false leaves nothing out.
    if (auto want = flag(query, key); want && *want) return false;
  }
  if (auto want = text(query, "windowType"); want && *want != "normal") return false;
  if (auto want = text(query, "status");
      want && *want != (is_loading(tab) ? "loading" : "complete")) {
    return false;
  }
  // The place among live tabs, the same number tab_value() gives as "index": of three tabs, 1 is
  // the second, and 3 matches none.
  if (auto want = integer_of(member(query, "index"))) {
    const auto all = live_tabs();
    const auto place = std::find(all.begin(), all.end(), &tab) - all.begin();
    if (*want != place) return false;
  }
  // A title or url filter fails on a tab the extension does not see. Were the filter ignored or
  // tested anyway, the result would reveal the address or title that tab_value() withholds.
  const bool seen = sees(extension, tab, is_active);
  if (auto want = text(query, "title")) {
    if (!seen || !glob_matches(*want, tab.title)) return false;
  }
  if (const Value* patterns = member(query, "url")) {
    // One matching pattern is enough, and an empty array matches no tab. Items that are not
    // strings are passed over here because query() has already refused them.
    std::vector<std::string> list;
    if (patterns->kind() == Value::Kind::String) list.push_back(patterns->as_string());
    if (patterns->kind() == Value::Kind::Array) {
      for (const Value& item : patterns->items()) {
        if (item.kind() == Value::Kind::String) list.push_back(item.as_string());
      }
    }
    // The shown document's address is matched, not the pending one, so a tab under way to a
    // matching page is found only after the commit.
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

// Checks the whole query before looking at a tab, so a bad pattern is an error even when no tab is
// open.
void TabModel::query(const shell::HostedExtension& extension, const Value& args,
                     shell::ExtensionReply& reply) {
  const Value* query = arg_at(args, 0);
  if (query && !query->is_null() && query->kind() != Value::Kind::Object) {
    return reply(error_reply(kInvalid));
  }
  if (const Value* patterns = member(query, "url")) {
    std::vector<const Value*> items;
    if (patterns->kind() == Value::Kind::Array) {
      for (const Value& item : patterns->items())
        items.push_back(&item);
    } else {
      // Anything but an array is taken as a single pattern, so a number given as url ends in the
      // kind check below.
      items.push_back(patterns);
    }
    for (const Value* item : items) {
      if (item->kind() != Value::Kind::String) return reply(error_reply(kInvalid));
      // Parsed here only to report a bad pattern by its text; matches_query() parses the patterns
      // again for each tab.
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

void TabModel::update(const shell::HostedExtension& extension, const Value& args,
                      shell::ExtensionReply& reply) {
  // update([tabId,] properties)
  const bool named = args.items().size() >= 2;
  std::string error;
  // The number of arguments decides, not their kind: update(5, {...}) names tab 5, while
  // update({...}) means the active tab.
  Tab* tab = target(named ? arg_at(args, 0) : nullptr, error);
  if (!tab) return reply(error_reply(error));
  const Value* properties = arg_at(args, named ? 1 : 0);
  if (!properties || properties->kind() != Value::Kind::Object) {
    return reply(error_reply(kInvalid));
  }
  // Holds the window for the rest of the call, whatever loading or focusing it sets off.
  auto window = live(*tab);
  if (const Value* address = properties->find("url")) {
    if (address->kind() != Value::Kind::String) return reply(error_reply(kInvalid));
    // A relative address such as "page.html" resolves to one of the extension's own pages, so it
    // parses but is then refused for its scheme. Only http and https addresses pass.
    auto base = url::Url::parse("webkit-extension://" + extension.host + "/");
    auto parsed = url::Url::parse(address->as_string(), base ? &*base : nullptr);
    if (!parsed || (parsed->protocol() != "http:" && parsed->protocol() != "https:")) {
      return reply(error_reply("Cannot open " + address->as_string() +
                               " in the app's windows: only http and https addresses open there"));
    }
    // A load that fails to start ends the call here, before the window is shown or focused.
    if (auto loaded = window->webview().load_url(std::string(parsed->href())); !loaded) {
      return reply(error_reply(loaded.error()));
    }
  }
  // Only true has an effect: {"active": false} neither hides the window nor moves the focus.
  if (auto active = flag(properties, "active"); active && *active) {
    window->show();
    window->set_focus();
  }
  // The load has only been asked for at this point; the tab's url becomes the new document's when
  // page_load() hears of the commit.
  reply(value_reply(tab_value(extension, *tab)));
}

void TabModel::run_script(const shell::HostedExtension& extension,
                          shell::ExtensionScriptSpec::Action action, const Value& args,
                          shell::ExtensionReply& reply) {
  // executeScript([tabId,] details), insertCSS and removeCSS alike
  const bool named = args.items().size() >= 2;
  std::string error;
  Tab* tab = target(named ? arg_at(args, 0) : nullptr, error);
  if (!tab) return reply(error_reply(error));
  const Value* details = arg_at(args, named ? 1 : 0);
  if (!details || details->kind() != Value::Kind::Object) return reply(error_reply(kInvalid));
  auto code = text(details, "code");
  auto file = text(details, "file");
  // Equal means both or neither: {code, file} and {} are both refused, so exactly one source goes
  // on to inject().
  if (code.has_value() == file.has_value()) {
    return reply(error_reply("Exactly one of code and file must be given"));
  }
  shell::ExtensionScriptSpec spec;
  spec.action = action;
  spec.all_frames = flag(details, "allFrames").value_or(false);
  spec.match_about_blank = flag(details, "matchAboutBlank").value_or(false);
  if (const Value* frame = member(details, "frameId")) {
    auto number = integer_of(frame);
    // Frame 0 is allowed. A negative number must be stopped before the cast, which would turn -1
    // into the largest 64-bit value. Without a frameId, spec.frames stays empty.
    if (!number || *number < 0) return reply(error_reply(kInvalid));
    spec.frames.push_back(static_cast<std::uint64_t>(*number));
  }
  std::vector<std::string> files;
  if (file) files.push_back(*file);
  // The answer is each frame's value alone; a style sheet's is nothing. A script that threw
  // in a frame fails the call with its message, as this older API does in browsers.
  const bool css = action != shell::ExtensionScriptSpec::Action::RunScript;
  // The spec, the code and the files are moved into the call and must not be used after it. The
  // function handed over shapes the frames' results into this API's answer and captures only
  // `css`, so it can run after this method has returned.
  inject(
      extension, *tab, std::move(spec), std::move(code), std::move(files),
      [css](Value results) -> Result<Value> {
        if (css) return Value();
        Value values = Value::array();
        for (const Value& item : results.items()) {
          // The first frame that threw decides the whole answer, and values already gathered from
          // earlier frames are dropped.
          if (const Value* error = item.find("error")) return fail(thrown_text(*error));
          const Value* result = item.find("result");
          // A frame without a result still takes a place in the list, so the values stay in step
          // with the frames.
          values.push_back(result ? *result : Value());
        }
        return values;
      },
      reply);
}

// An extension page outside the app windows, or one whose window is closed, gets an empty value
// rather than an error.
void TabModel::get_current(const shell::HostedExtension& extension,
                           const std::shared_ptr<shell::ExtensionEndpoint>& endpoint, bool in_tab,
                           shell::ExtensionReply& reply) {
  // Only a page shown in an app window has a tab of its own.
  const Tab* own = nullptr;
  if (in_tab && endpoint) {
    for (const Tab& tab : tabs) {
      // A window is itself an endpoint, so the page's own tab is found by comparing addresses;
      // live() then excludes a closed window.
      if (tab.key == endpoint.get() && live(tab)) own = &tab;
    }
  }
  reply(value_reply(own ? tab_value(extension, *own) : Value()));
}

void TabModel::reload_or_remove(const std::string& method, const Value& args,
                                shell::ExtensionReply& reply) {
  // tabs.remove([3, 4]) gives two ids and tabs.remove(3) one. For tabs.reload, a first argument
  // that is an object holds options, so reload({...}) and reload() mean the active tab, while
  // reload(3, {...}) means tab 3.
  std::vector<const Value*> ids;
  const Value* first = arg_at(args, 0);
  if (method == "tabs.remove" && first && first->kind() == Value::Kind::Array) {
    for (const Value& item : first->items())
      ids.push_back(&item);
  } else if (method == "tabs.remove" ||
             (first && !first->is_null() && first->kind() != Value::Kind::Object)) {
    ids.push_back(first);
  } else {
    ids.push_back(nullptr);
  }
  // Every id is resolved before a window is touched, so one unknown id fails the call with nothing
  // closed. Windows are held rather than Tab pointers because closing one may lead to prune(),
  // which moves the list's entries. An empty array closes nothing and succeeds.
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
  reply(value_reply(Value()));
}

void TabModel::permissions_request(const shell::HostedExtension& extension,
                                   const std::string& method, const Value& args,
                                   shell::ExtensionReply& reply) {
  auto outcome = permissions.handle(extension, method, args);
  if (!outcome) return reply(error_reply(outcome.error()));
  // The answer goes out before the event, so the asking extension's reply does not wait on its
  // listeners.
  reply(value_reply(outcome->value));
  // The outcome names an event only for some requests. It is sent through emit and not emit_all(),
  // because the change concerns the asking extension alone.
  if (outcome->event && emit) {
    emit(extension.id,
         compact(event_text_args(
             *outcome->event, Value::array().push_back(permission_set_value(outcome->changed)))));
  }
}

// Builds one row per API method, then wraps each row in the same steps: find the extension, copy
// it, prune, answer. script() and scripting() bind an action to their answer, while the answers
// shared by several rows read the method name from the call. A new method needs only a row here
// and gets the wrapper's checks with it.
std::vector<Method> Tabs::methods() {
  using Action = shell::ExtensionScriptSpec::Action;
  using Answer = std::function<void(TabModel & state, const shell::HostedExtension& extension,
                                    const Call& call, shell::ExtensionReply& reply)>;
  const auto script = [](Action action) -> Answer {
    return [action](TabModel& state, const shell::HostedExtension& extension, const Call& call,
                    shell::ExtensionReply& reply) {
      state.run_script(extension, action, call.args(), reply);
    };
  };
  const auto scripting = [](Action action) -> Answer {
    return [action](TabModel& state, const shell::HostedExtension& extension, const Call& call,
                    shell::ExtensionReply& reply) {
      state.scripting(extension, action, call.args(), reply);
    };
  };
  const Answer reload_or_remove = [](TabModel& state, const shell::HostedExtension&,
                                     const Call& call, shell::ExtensionReply& reply) {
    state.reload_or_remove(call.method(), call.args(), reply);
  };
  const Answer windows = [](TabModel& state, const shell::HostedExtension& extension,
                            const Call& call, shell::ExtensionReply& reply) {
    state.windows_request(extension, call.method(), call.args(), reply);
  };
  const Answer permissions = [](TabModel& state, const shell::HostedExtension& extension,
                                const Call& call, shell::ExtensionReply& reply) {
    state.permissions_request(extension, call.method(), call.args(), reply);
  };
  const std::pair<const char*, Answer> table[] = {
      {"tabs.query",
       [](TabModel& state, const shell::HostedExtension& extension, const Call& call,
          shell::ExtensionReply& reply) { state.query(extension, call.args(), reply); }},
      {"tabs.get",
       [](TabModel& state, const shell::HostedExtension& extension, const Call& call,
          shell::ExtensionReply& reply) {
         // Unlike target(), this has no fallback to the active tab: tabs.get without an integer id
         // is an error.
         auto id = integer_of(arg_at(call.args(), 0));
         if (!id) return reply(error_reply(kInvalid));
         state.reply_with_tab(extension, *id, reply);
       }},
      {"tabs.getCurrent",
       [](TabModel& state, const shell::HostedExtension& extension, const Call& call,
          shell::ExtensionReply& reply) {
         state.get_current(extension, call.endpoint, call.tab, reply);
       }},
      // The app opens no tab for an extension; the extension hears that none was made.
      {"tabs.create", [](TabModel&, const shell::HostedExtension&, const Call&,
                         shell::ExtensionReply& reply) { reply(value_reply(Value())); }},
      {"tabs.update",
       [](TabModel& state, const shell::HostedExtension& extension, const Call& call,
          shell::ExtensionReply& reply) { state.update(extension, call.args(), reply); }},
      {"tabs.reload", reload_or_remove},
      {"tabs.remove", reload_or_remove},
      {"tabs.executeScript", script(Action::RunScript)},
      {"tabs.insertCSS", script(Action::InsertCss)},
      {"tabs.removeCSS", script(Action::RemoveCss)},
      {"scripting.executeScript", scripting(Action::RunScript)},
      {"scripting.insertCSS", scripting(Action::InsertCss)},
      {"scripting.removeCSS", scripting(Action::RemoveCss)},
      {"windows.get", windows},
      {"windows.getCurrent", windows},
      {"windows.getLastFocused", windows},
      {"windows.getAll", windows},
      {"windows.create", windows},
      {"windows.update", windows},
      {"windows.remove", windows},
      {"permissions.getAll", permissions},
      {"permissions.contains", permissions},
      {"permissions.request", permissions},
      {"permissions.remove", permissions},
  };
  std::vector<Method> methods;
  for (const auto& row : table) {
    methods.push_back(
        {row.first, [state = m_state, answer = row.second](const Call& call, Responder reply) {
           // Asked for at each call, not kept, since there may be no host at the time; that is
           // answered like an extension that is not loaded.
           Host* host = state->host ? state->host() : nullptr;
           const shell::HostedExtension* extension =
               host ? host->loaded(call.source.extension_id) : nullptr;
           if (!extension) return reply.error("The extension is not loaded");
           // What the answers need, copied: the host may replace its set while a
           // script file is read.
           shell::HostedExtension own;
           own.id = extension->id;
           own.host = extension->host;
           own.folder = extension->folder;
           own.manifest = extension->manifest;
           // Must come before the answer takes a Tab pointer, as pruning moves the entries. It
           // also sends the onRemoved events of vanished tabs ahead of the answer.
           state->prune();
           // A local that ends with this call: an answer that replies later has to move it out
           // before returning.
           shell::ExtensionReply sink = std::move(reply);
           answer(*state, own, call, sink);
         }});
  }
  return methods;
}

// The model keeps the executor and the permissions by reference, so both must outlive the model,
// including the share held by the functions from methods().
Tabs::Tabs(Executor& executor, std::function<Host*()> host, Permissions& permissions)
    : m_state(std::make_shared<TabModel>(executor, std::move(host), permissions)) {}

Tabs::~Tabs() = default;

// Until this is called, emit_all() sends nothing, though the model still records changes. A second
// call replaces the first receiver.
void Tabs::on_event(Emit emit) {
  m_state->emit = std::move(emit);
}

std::int64_t Tabs::add(const std::shared_ptr<shell::Window>& window) {
  // If the last tab vanished unnoticed, this sends windows.onRemoved and clears window_open, so
  // the new tab opens the window again with its own windows.onCreated.
  m_state->prune();
  const std::int64_t id = m_state->next_id++;
  // A new record starts as loading and stays so until page_load() hears of a finished load.
  TabModel::Tab tab;
  tab.id = id;
  tab.window = window;
  tab.key = window.get();
  // A window that loads nothing yet shows what the engine names; one whose first load is under
  // way shows nothing until that load commits.
  if (!window->webview().is_loading()) {
    if (auto address = window->webview().url()) tab.url = *address;
    tab.title = window->webview().title();
  }
  // In the list before the events, since window_value() draws on the active tab and find(id) must
  // return this one. The order of events matters too: the window is announced first, then the tab,
  // and settle() last, so that tabs.onActivated names a tab already announced.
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

// The live() test also keeps a dead tab's id from being given for a new window that happens to
// have the same address in memory.
std::optional<std::int64_t> Tabs::id_of(const shell::ExtensionEndpoint& endpoint) const {
  for (const TabModel::Tab& tab : m_state->tabs) {
    if (tab.key == &endpoint && TabModel::live(tab)) return tab.id;
  }
  return std::nullopt;
}

std::vector<std::int64_t> Tabs::ids() const {
  std::vector<std::int64_t> out;
  for (const TabModel::Tab* tab : m_state->live_tabs())
    out.push_back(tab->id);
  return out;
}

std::optional<std::int64_t> Tabs::active() const {
  const TabModel::Tab* tab = m_state->active_tab();
  return tab ? std::optional(tab->id) : std::nullopt;
}

// Each case updates the record and gathers the changed keys in `info`, which becomes one
// tabs.onUpdated at the end. A report that changes nothing leaves `info` empty and raises no
// event.
void Tabs::page_load(const shell::Window& window, shell::LoadEvent event, const std::string& url) {
  TabModel::Tab* tab = m_state->find(window);
  if (!tab || !TabModel::live(*tab)) return;
  Value info = Value::object();
  switch (event) {
    case shell::LoadEvent::Started:
      // The event's address may be the old document's or the next one's: neither is shown yet.
      tab->provisional = true;
      tab->loading = true;
      // Remembered because the event's tab object already carries this address as pendingUrl; a
      // later Pending report of the same address is then not told twice.
      tab->pending = TabModel::pending_url(*tab).value_or("");
      info.set("status", "loading");
      break;
    case shell::LoadEvent::Committed: {
      // From here title_changed() is heard again. `loading` stays true, as a committed document is
      // still being loaded until Finished.
      tab->provisional = false;
      tab->loading = true;
      tab->pending.clear();
      // A reload commits the address already shown, so it brings no url key.
      if (url != tab->url) {
        tab->url = url;
        info.set("url", url);
      }
      // The engine emptied the title as the navigation started; the new document's comes later.
      if (auto live = TabModel::live(*tab); live && live->webview().title() != tab->title) {
        tab->title = live->webview().title();
        info.set("title", tab->title);
      }
      break;
    }
    case shell::LoadEvent::Finished: {
      // Also the end of a navigation that never committed: the tab still shows what it showed.
      tab->provisional = false;
      // Cleared even when another load is under way: is_loading() also asks the web view, so the
      // tab still reads as loading. Leaving early in that case keeps the pending address and sends
      // no "complete".
      tab->loading = false;
      // A load cut short by the next request (the app's, the engine's history gesture) ends
      // while that one is under way: the tab goes on loading, read from the web view.
      if (auto live = TabModel::live(*tab); live && live->webview().is_loading()) break;
      tab->pending.clear();
      info.set("status", "complete");
      break;
    }
    case shell::LoadEvent::SameDocument:
      // The document stays, so only the address moves; loading state and title are left as they
      // are. An empty or unchanged address is no news.
      if (!url.empty() && url != tab->url) {
        tab->url = url;
        info.set("url", url);
      }
      break;
    case shell::LoadEvent::Pending:
      // Read again from the engine, as tabs.get reads it.
      if (auto pending = TabModel::pending_url(*tab).value_or(""); pending != tab->pending) {
        // An empty address is stored but not told. Storing it means that the earlier address,
        // should it come back, counts as a change again.
        tab->pending = pending;
        if (!pending.empty()) m_state->pending_changed(*tab, pending);
      }
      break;
  }
  if (!info.members().empty()) m_state->changed(*tab, info);
}

// Titles reported between a navigation's start and its commit are dropped, not kept for later: the
// Committed case reads the title from the web view itself.
void Tabs::title_changed(const shell::Window& window, const std::string& title) {
  TabModel::Tab* tab = m_state->find(window);
  // Until the next document commits, the frame shows the old one with its title.
  if (!tab || !TabModel::live(*tab) || tab->provisional || tab->title == title) return;
  tab->title = title;
  m_state->changed(*tab, Value::object().set("title", title));
}

void Tabs::favicon_changed(const shell::Window& window, const std::string& url) {
  TabModel::Tab* tab = m_state->find(window);
  if (!tab || !TabModel::live(*tab) || tab->favicon == url) return;
  // Stored before the event, whose tab object takes favIconUrl from the record. Reports of the
  // same icon ended above.
  tab->favicon = url;
  // An icon going away (the next document has none yet) is no news: the key just leaves the tab.
  if (!url.empty()) m_state->changed(*tab, Value::object().set("favIconUrl", url));
}

// Settles in a posted task, not at once: when focus moves between two app windows, one may have
// lost it before the other gains it, and settling in between would tell of a focus change to none
// and back. Reports that arrive before the task runs share that one task.
void Tabs::focus_changed() {
  if (m_state->settling) return;
  m_state->settling = true;
  // Held weakly, so a waiting task does not keep the model alive and does nothing once the model
  // is gone.
  std::weak_ptr<TabModel> weak = m_state;
  m_state->executor.post([weak] {
    auto state = weak.lock();
    if (!state) return;
    // Cleared before settle(), so a focus change caused by its events posts a new task and is not
    // lost.
    state->settling = false;
    state->settle();
  });
}

void Tabs::destroyed(const shell::Window& window) {
  (void)window;
  // Needs no window to look for, as prune() finds every tab whose window is gone or closed. It
  // runs before settle() so that tabs.onRemoved comes ahead of the tabs.onActivated for the tab
  // that takes over.
  m_state->prune();
  m_state->settle();
}

}  // namespace vimo::extensions
