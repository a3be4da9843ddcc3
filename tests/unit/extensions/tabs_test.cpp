/*
 * Drives the tabs, windows, scripting and permissions methods through a real Host and Api, with
 * fake windows in place of the app's. load() writes extension folders and lets the host read them,
 * window() makes a fake that a test then hands to tabs.add(), and ask() sends a call and runs the
 * tasks it causes until it is answered. Events go the other way: Tabs reports them to the fixture,
 * and heard() takes out those of one extension. Tests set the fakes' fields directly, then tell
 * Tabs or simply ask again.
 */
#include "app/extensions/tabs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/extensions/host.h"
#include "base/json/record.h"
#include "base/json/value.h"
#include "fake_shell.h"
#include "step_executor.h"
#include "temp_dir.h"

namespace vimo::extensions {
namespace {

namespace fs = std::filesystem;
using json::Value;
using ::testing::HasSubstr;
using vimo::testing::FakeWindow;

// A text that does not parse fails the test without stopping it, and a default Value stands in for
// the result.
Value parse(const std::string& text) {
  auto parsed = json::read(text, json::any());
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Value();
}

// Keys are written in the order they were inserted, so the long expected texts below also fix the
// order of the fields.
std::string text(const Value& value) {
  return json::write_compact(value, json::KeyOrder::Inserted);
}

// Extensions in a folder of their own, loaded by a real host; the app's windows as fakes.
class ExtensionTabs : public ::testing::Test {
 protected:
  // Extensions by folder name, each with its manifest's permissions part (a JSON fragment).
  void load(const std::map<std::string, std::string>& manifests) {
    // The fragment is put right behind the name, so it is either empty or starts with its own
    // comma.
    for (const auto& [name, permissions] : manifests) {
      fs::create_directories(root / name);
      std::ofstream(root / name / "manifest.json")
          << R"({"manifest_version": 2, "name": ")" << name << "\"" << permissions << "}";
    }
    // Needs an extension called "all". In a test without one the folder does not exist, the stream
    // does not open and nothing is written, which does no harm there.
    std::ofstream(root / "all" / "inject.js") << "document.title";
    std::vector<fs::path> folders;
    for (const auto& [name, permissions] : manifests)
      folders.push_back(root / name);
    host = std::make_unique<Host>(executor, root, folders, false, nullptr);
    // The count is read again in each round, so a worker spawned while another finishes is run as
    // well.
    for (std::size_t i = 0; i < executor.workers(); ++i)
      executor.finish_worker(i);
    // The executor keeps finished tasks in its list and they would be empty if run again. This
    // index marks where the new ones start, and ask() goes on from there.
    done_workers = executor.workers();
  }

  std::shared_ptr<FakeWindow> window(const std::string& label, const std::string& url,
                                     const std::string& title = "Page") {
    // Only makes the fake and keeps it in creation order; Tabs does not know it until the test
    // calls add(), which is what gives it an id.
    shell::WindowSpec spec;
    spec.label = label;
    auto made = std::make_shared<FakeWindow>(std::move(spec));
    made->view.current_url = url;
    made->view.page_title = title;
    windows.push_back(made);
    return made;
  }

  // What `id`'s page gets for `method` with `args` (a JSON array text).
  Value ask(const std::string& id, const std::string& method, const std::string& args = "[]",
            const std::shared_ptr<shell::ExtensionEndpoint>& endpoint = nullptr, bool tab = false,
            bool page = true) {
    // Shared with the callback instead of captured by reference, so the callback has something
    // valid to write to even if it runs after this call has returned.
    auto answer = std::make_shared<std::optional<std::string>>();
    Call call;
    call.request = {method, parse(args)};
    // The last field tells an extension's own page from a content script; tests pass false to play
    // the latter.
    call.source = {id, 0, "webkit-extension://" + id + "/popup.html",
                   "webkit-extension://" + id + "/popup.html", page};
    call.endpoint = endpoint;
    call.tab = tab;
    api.answer(call, Responder([answer](std::string reply_text) { *answer = reply_text; }));
    // Posted work goes first, then the workers it or the call has spawned. finish_worker runs what
    // each of them posts in turn, so an answer that needs a file read arrives within this call.
    executor.run_posted();
    for (std::size_t i = done_workers; i < executor.workers(); ++i)
      executor.finish_worker(i);
    done_workers = executor.workers();
    // Checked without stopping the test: a method that does not answer gives a default Value here,
    // and the caller's comparison then fails too.
    EXPECT_TRUE(answer->has_value()) << method << " was not answered";
    return *answer ? parse(**answer) : Value();
  }

  // The events `id` heard since the last call, as "name args".
  std::vector<std::string> heard(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& [to, event] : events) {
      if (to != id) continue;
      const Value parsed = parse(event);
      out.push_back(parsed.find("name")->as_string() + " " + text(*parsed.find("args")));
    }
    // Takes away just this extension's events. Those of the others stay, so a test can send one
    // change and then ask several extensions in turn what they heard of it.
    std::erase_if(events, [&](const auto& entry) { return entry.first == id; });
    return out;
  }

  // Members are built in this order and destroyed in reverse, so the order counts: root needs
  // folder, Tabs keeps working with executor and permissions, and Api takes its methods from Tabs.
  // The folder goes last, after everything that may read from it.
  vimo::testing::TempDir folder;
  const fs::path root = folder.path();
  StepExecutor executor;
  std::unique_ptr<Host> host;
  std::vector<std::pair<std::string, std::string>> events;
  Permissions permissions;
  // The host is looked up at each use because it does not exist yet: load() creates it after the
  // fixture has been built.
  Tabs tabs{executor, [this] { return host.get(); }, permissions};
  // Built in place by a lambda so that the methods of Tabs are registered before a test can ask
  // for one. Until load() has run, the lookup finds no extension.
  Api api = [this] {
    Api made([this](std::string_view id) { return host ? host->loaded(id) : nullptr; },
             permissions);
    made.serve(tabs.methods());
    return made;
  }();
  std::vector<std::shared_ptr<FakeWindow>> windows;
  std::size_t done_workers = 0;

  void SetUp() override {
    // Events arrive once for each extension they are meant for, so the same change can be in the
    // list several times with different ids.
    tabs.on_event([this](std::string_view id, const std::string& event) {
      events.emplace_back(std::string(id), event);
    });
  }
};

// Needs a successful answer with a list of tabs in "value"; an error answer has no such field to
// look into.
std::vector<std::int64_t> ids_of(const Value& list) {
  std::vector<std::int64_t> out;
  for (const Value& tab : list.find("value")->items())
    out.push_back(tab.find("id")->as_signed());
  return out;
}

// Nothing tells Tabs about the changes made here: the focus and closed fields of the fakes are set
// directly, so the active tab has to be worked out from the windows at each request and not from a
// remembered one.
TEST_F(ExtensionTabs, TheActiveTabIsTheFirstWithTheFocusElseTheFirstLiveOne) {
  load({{"all", R"(, "permissions": ["tabs"])"}});
  auto first = window("vimo", "http://site.test/a");
  auto second = window("vimo-1", "http://site.test/b");
  auto third = window("vimo-2", "http://site.test/c");
  EXPECT_EQ(tabs.add(first), 1);
  EXPECT_EQ(tabs.add(second), 2);
  EXPECT_EQ(tabs.add(third), 3);
  struct Case {
    std::vector<bool> focused;
    bool first_closed;
    std::int64_t active;
  };
  // The tab ids follow the order of add(). With the first window closed, {true, false, false}
  // gives 2: the focus a closed window still reports does not count, no live window has it, and
  // the oldest live one is taken.
  const std::vector<Case> cases = {
      {{false, false, false}, false, 1},
      {{false, true, false}, false, 2},
      {{false, false, true}, false, 3},
      // Focus reported for two windows at once (a moment during a switch): the older wins.
      {{false, true, true}, false, 2},
      {{true, false, false}, true, 2},
      {{false, false, true}, true, 3},
  };
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < 3; ++i)
      windows[i]->focused = c.focused[i];
    // Closed, but destroyed() has not been called, so the tab is still registered and has to be
    // left out because its window says it is closed.
    first->closed = c.first_closed;
    EXPECT_EQ(tabs.active(), c.active);
    const Value active = ask("all", "tabs.query", R"([{"active":true}])");
    EXPECT_EQ(ids_of(active), std::vector<std::int64_t>{c.active});
    // Only that one tab says it is active, and tabs count from 0 among the live ones.
    const Value all = ask("all", "tabs.query", "[{}]");
    for (const Value& tab : all.find("value")->items()) {
      EXPECT_EQ(tab.find("active")->as_bool(), tab.find("id")->as_signed() == c.active);
      EXPECT_EQ(tab.find("windowId")->as_signed(), kExtensionWindowId);
    }
    // Indexes are given out anew among live tabs. When the first window is closed, tab 2 has index
    // 0.
    EXPECT_EQ(all.find("value")->items().front().find("index")->as_signed(), 0);
    EXPECT_EQ(all.find("value")->items().size(), c.first_closed ? 2u : 3u);
  }
}

TEST_F(ExtensionTabs, FocusChangesAreHeardOnceTheyHaveSettled) {
  load({{"all", R"(, "permissions": ["tabs"])"}});
  auto first = window("vimo", "http://site.test/a");
  auto second = window("vimo-1", "http://site.test/b");
  tabs.add(first);
  // The first tab brings the one window extensions see into being, so the window is announced
  // before the tab and the tab before its activation. It is active though the window has no focus,
  // as the oldest tab is taken then. No page load has been reported yet, hence the status
  // "loading".
  EXPECT_EQ(
      heard("all"),
      (std::vector<std::string>{
          R"(windows.onCreated [{"id":1,"focused":false,"top":0,"left":0,"width":0,"height":0,"incognito":false,"type":"normal","state":"normal","alwaysOnTop":false}])",
          R"(tabs.onCreated [{"id":1,"index":0,"windowId":1,"active":true,"highlighted":true,"selected":true,"pinned":false,"audible":false,"discarded":false,"autoDiscardable":false,"mutedInfo":{"muted":false},"incognito":false,"status":"loading","width":0,"height":0,"url":"http://site.test/a","title":"Page"}])",
          R"(tabs.onActivated [{"tabId":1,"windowId":1}])"}));
  tabs.add(second);
  // Exactly one event: the window exists already, and the active tab is still the first.
  EXPECT_THAT(heard("all"), ::testing::ElementsAre(HasSubstr("tabs.onCreated [{\"id\":2")));

  // The first window loses the focus and the second gains it before anything is looked at.
  first->focused = false;
  // A notice only schedules a look at the windows. Were it acted on at once, the moment in which
  // neither has the focus would be reported as a loss of focus, though the user merely switched.
  tabs.focus_changed();
  second->focused = true;
  tabs.focus_changed();
  EXPECT_TRUE(heard("all").empty());
  executor.run_posted();
  // Two notices, one comparison: what was last reported is set against how things are now, giving
  // a single move from tab 1 to tab 2.
  EXPECT_EQ(heard("all"), (std::vector<std::string>{
                              R"(tabs.onActivated [{"tabId":2,"windowId":1,"previousTabId":1}])",
                              "windows.onFocusChanged [1]"}));
  // An extension page takes the focus: no app window has it, and the oldest tab is active.
  second->focused = false;
  tabs.focus_changed();
  executor.run_posted();
  // The window id -1 says that no app window has the focus. The tab still changes, from 2 back to
  // 1, because the fallback is the oldest live one.
  EXPECT_EQ(heard("all"), (std::vector<std::string>{
                              R"(tabs.onActivated [{"tabId":1,"windowId":1,"previousTabId":2}])",
                              "windows.onFocusChanged [-1]"}));
  // The first window is closed: its tab is removed, and with the last one the window.
  first->closed = true;
  // Unlike a focus change this is reported at once, without running posted work. The activation
  // that follows carries no previousTabId, as the tab it would name is gone.
  tabs.destroyed(*first);
  EXPECT_EQ(heard("all"), (std::vector<std::string>{
                              R"(tabs.onRemoved [1,{"windowId":1,"isWindowClosing":false}])",
                              R"(tabs.onActivated [{"tabId":2,"windowId":1}])"}));
  // With the last tab isWindowClosing turns true, the window itself is removed, and there is
  // nothing left to activate.
  second->closed = true;
  tabs.destroyed(*second);
  EXPECT_EQ(heard("all"),
            (std::vector<std::string>{R"(tabs.onRemoved [2,{"windowId":1,"isWindowClosing":true}])",
                                      "windows.onRemoved [1]"}));
  EXPECT_EQ(text(ask("all", "windows.getAll", "[{}]")), R"({"value":[]})");
  EXPECT_EQ(text(ask("all", "windows.getCurrent", "[{}]")), R"({"error":"No window with id: 1."})");
}

TEST_F(ExtensionTabs, AddressesAndTitlesShowOnlyWithThePermissionForThem) {
  // One extension for each way to gain sight of an address: the tabs permission, activeTab, a host
  // pattern in either manifest version, and the matches of a content script. "none" is the control
  // that has none of them.
  load({{"none", ""},
        {"tabs", R"(, "permissions": ["tabs"])"},
        {"active", R"(, "permissions": ["activeTab"])"},
        {"host", R"(, "permissions": ["http://one.test/*"])"},
        {"v3host", R"(, "manifest_version": 3, "host_permissions": ["*://*.one.test/*"])"},
        {"script", R"(, "content_scripts": [{"matches": ["http://two.test/*"], "js": []}])"}});
  auto one = window("vimo", "http://one.test/x", "One");
  auto two = window("vimo-1", "http://two.test/y", "Two");
  tabs.add(one);
  tabs.add(two);
  struct Case {
    std::string extension;
    bool sees_one;  // the active tab
    bool sees_two;
  };
  // No window has the focus, so the first tab is the active one; that is why "active" sees
  // one.test and not two.test.
  const std::vector<Case> cases = {
      {"none", false, false}, {"tabs", true, true},    {"active", true, false},
      {"host", true, false},  {"v3host", true, false}, {"script", false, true},
  };
  for (const Case& c : cases) {
    const Value list = ask(c.extension, "tabs.query", "[{}]");
    const auto& items = list.find("value")->items();
    ASSERT_EQ(items.size(), 2u) << c.extension;
    EXPECT_EQ(items[0].find("url") != nullptr, c.sees_one) << c.extension;
    EXPECT_EQ(items[0].find("title") != nullptr, c.sees_one) << c.extension;
    EXPECT_EQ(items[1].find("url") != nullptr, c.sees_two) << c.extension;
    // A query by address or title finds only tabs whose address it may see.
    EXPECT_EQ(ids_of(ask(c.extension, "tabs.query", R"([{"url":"*://*/*"}])")).size(),
              (c.sees_one ? 1u : 0u) + (c.sees_two ? 1u : 0u))
        << c.extension;
  }
  // Page loads and titles: every extension hears the status, only those that see the tab its
  // address and title; a change of nothing they may see is not sent at all.
  events.clear();
  // One navigation from start to finish, during which the address and the title change between the
  // two changes of status.
  tabs.page_load(*two, shell::LoadEvent::Started, "http://two.test/y");
  tabs.page_load(*two, shell::LoadEvent::Committed, "http://two.test/z");
  tabs.title_changed(*two, "Zed");
  tabs.page_load(*two, shell::LoadEvent::Finished, "http://two.test/z");
  const auto changes = [](const std::vector<std::string>& all) {
    std::vector<std::string> out;
    for (const std::string& event : all) {
      // Just the change info, not the whole tab.
      const std::size_t start = event.find(",{");
      const std::size_t end = event.find("},{");
      // An event reads `tabs.onUpdated [2,{change},{tab}]`. start is the comma before the change
      // and end its closing brace, so end - start characters from start + 1 take the change with
      // both braces.
      out.push_back(event.substr(0, event.find(' ')) + " " + event.substr(start + 1, end - start));
    }
    return out;
  };
  // Four reports give two events here. The commit and the new title hold nothing this extension
  // may see, and an event with an empty change would still give away that something happened.
  EXPECT_EQ(changes(heard("none")),
            (std::vector<std::string>{R"(tabs.onUpdated {"status":"loading"})",
                                      R"(tabs.onUpdated {"status":"complete"})"}));
  EXPECT_EQ(
      changes(heard("script")),
      (std::vector<std::string>{
          R"(tabs.onUpdated {"status":"loading"})", R"(tabs.onUpdated {"url":"http://two.test/z"})",
          R"(tabs.onUpdated {"title":"Zed"})", R"(tabs.onUpdated {"status":"complete"})"}));
}

// What the engine does as a page navigates, step by step: its own address runs ahead to the
// pending one (at once for the app's request, once the load started for the page's own; the
// shell tells each move) and its title empties as the load starts, while the frame still shows
// the old document until the commit; the page's icon comes after its load, and goes as the next
// document commits. A "loading" heard names where the tab then goes, when the listener sees it.
TEST_F(ExtensionTabs, AddressTitleAndStatusFollowTheShownDocument) {
  // "all" sees every address in the table and so shows the full sequence; "host" reaches one.test
  // alone and shows what has to be held back from it.
  load({{"all", R"(, "permissions": ["tabs"])"},
        {"host", R"(, "permissions": ["http://one.test/*"])"}});
  // Cut: the load ends as the next request (already under way) cuts it short.
  enum class Do { Request, Start, Move, Commit, Title, SameDocument, Fail, Finish, Cut, Icon };
  // The value has a default because Start, Fail, Finish and Cut take none and can then be written
  // as {Do::Start}.
  struct Step {
    Do what;
    std::string value = {};
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    // tabs.get's url, title, status, pendingUrl and favIconUrl ("" for none) once the steps are
    // done.
    std::vector<std::string> shown;
    std::vector<std::string> heard;
    // Whether "host", which may reach only one.test, sees url and title.
    bool host_sees;
    // The status changes "host" hears: the pending address only where it reaches.
    std::vector<std::string> host_statuses;
  };
  const std::string site = "http://one.test/";
  const std::string next = "http://two.test/slow";
  // In "a load the app's next request cuts short", Start gives a plain "loading", the Request a
  // second one with the pending address, and the Cut nothing: another load is under way, so no
  // "complete" is sent and the tab still shows the old page. In the failed navigation the pending
  // address goes away again and "complete" follows with the old address and title.
  const std::vector<Case> cases = {
      {"the app asked for a page the engine has not started",
       {{Do::Request, next}},
       {site, "Site", "loading", next, ""},
       {R"({"status":"loading"} to http://two.test/slow)"},
       true,
       {}},
      {"the page's own navigation, before it commits",
       {{Do::Start}, {Do::Move, next}, {Do::Title, ""}},
       {site, "Site", "loading", next, ""},
       {R"({"status":"loading"})", R"({"status":"loading"} to http://two.test/slow)"},
       true,
       {R"({"status":"loading"})"}},
      {"a navigation to the end",
       {{Do::Request, next}, {Do::Start}, {Do::Commit, next}, {Do::Title, "Slow"}, {Do::Finish}},
       {next, "Slow", "complete", "", ""},
       {R"({"status":"loading"} to http://two.test/slow)",
        R"({"status":"loading"} to http://two.test/slow)",
        R"({"url":"http://two.test/slow","title":""})", R"({"title":"Slow"})",
        R"({"status":"complete"})"},
       false,
       {R"({"status":"loading"})", R"({"status":"complete"})"}},
      {"the page's icon, then the next document's",
       {{Do::Icon, site + "one.png"},
        {Do::Start},
        {Do::Commit, next},
        {Do::Icon, ""},
        {Do::Finish},
        {Do::Icon, next + "/two.png"}},
       {next, "", "complete", "", next + "/two.png"},
       {R"({"favIconUrl":"http://one.test/one.png"})", R"({"status":"loading"})",
        R"({"url":"http://two.test/slow","title":""})", R"({"status":"complete"})",
        R"({"favIconUrl":"http://two.test/slow/two.png"})"},
       false,
       {R"({"status":"loading"})", R"({"status":"complete"})"}},
      {"a load the app's next request cuts short",
       {{Do::Start}, {Do::Request, next}, {Do::Cut}},
       {site, "Site", "loading", next, ""},
       {R"({"status":"loading"})", R"({"status":"loading"} to http://two.test/slow)"},
       true,
       {R"({"status":"loading"})"}},
      {"a navigation that fails before it commits",
       {{Do::Start}, {Do::Move, next}, {Do::Title, ""}, {Do::Fail}, {Do::Finish}},
       {site, "Site", "complete", "", ""},
       {R"({"status":"loading"})", R"({"status":"loading"} to http://two.test/slow)",
        R"({"status":"complete"})"},
       true,
       {R"({"status":"loading"})", R"({"status":"complete"})"}},
      {"same-document changes, no load",
       {{Do::Icon, site + "one.png"},
        {Do::SameDocument, site + "#part"},
        {Do::SameDocument, site + "pushed?x"}},
       {site + "pushed?x", "Site", "complete", "", site + "one.png"},
       {R"({"favIconUrl":"http://one.test/one.png"})", R"({"url":"http://one.test/#part"})",
        R"({"url":"http://one.test/pushed?x"})"},
       true,
       {}},
      {"a document that changes its address while it loads",
       {{Do::Start},
        {Do::Move, site + "app"},
        {Do::Commit, site + "app"},
        {Do::SameDocument, site + "app/inbox"},
        {Do::Finish}},
       {site + "app/inbox", "", "complete", "", ""},
       {R"({"status":"loading"})", R"({"status":"loading"} to http://one.test/app)",
        R"({"url":"http://one.test/app","title":""})", R"({"url":"http://one.test/app/inbox"})",
        R"({"status":"complete"})"},
       true,
       {R"({"status":"loading"})", R"({"status":"loading"} to http://one.test/app)",
        R"({"status":"complete"})"}},
  };
  for (const Case& c : cases) {
    // A new tab for each case, and its id comes from add(), since ids go on counting over the
    // cases.
    auto page = window("vimo", site, "Site");
    const std::int64_t id = tabs.add(page);
    // An added tab counts as loading. Finishing once gives the cases a settled page to start from,
    // and the events of this setup are dropped.
    tabs.page_load(*page, shell::LoadEvent::Finished, site);
    events.clear();
    for (const Step& step : c.steps) {
      switch (step.what) {
        // The app's own request: the pending address is known before the engine reports a start,
        // and the shown address must not follow it yet.
        case Do::Request:
          page->view.load_url(step.value);
          page->view.loading = true;
          tabs.page_load(*page, shell::LoadEvent::Pending, step.value);
          break;
        // The title is emptied in the view without a title notice, as the engine does it. The tab
        // has to go on showing the old title until the commit.
        case Do::Start:
          page->view.loading = true;
          page->view.page_title.clear();
          tabs.page_load(*page, shell::LoadEvent::Started, page->view.current_url.value_or(""));
          break;
        // The view's address moves ahead of the document it shows. Answers must give it as
        // pendingUrl and not as url.
        case Do::Move:
          page->view.current_url = step.value;
          tabs.page_load(*page, shell::LoadEvent::Pending, step.value);
          break;
        // From here the new document is the shown one: the pending address becomes the tab's
        // address, and the title and icon of the old document no longer apply.
        case Do::Commit:
          tabs.page_load(*page, shell::LoadEvent::Committed, step.value);
          break;
        case Do::Title:
          page->view.page_title = step.value;
          tabs.title_changed(*page, step.value);
          break;
        case Do::SameDocument:
          page->view.current_url = step.value;
          tabs.page_load(*page, shell::LoadEvent::SameDocument, step.value);
          break;
        // The engine goes back to the old address and title and reports the address as pending
        // again. As it equals the shown one, nothing is pending any more.
        case Do::Fail:
          page->view.current_url = site;
          page->view.page_title = "Site";
          tabs.page_load(*page, shell::LoadEvent::Pending, site);
          break;
        // The view stops loading before the notice goes out; this is what sets a real end apart
        // from the Cut below.
        case Do::Finish:
          page->view.loading = false;
          tabs.page_load(*page, shell::LoadEvent::Finished, page->view.current_url.value_or(""));
          break;
        // The same notice as for Finish, but the view still says it is loading, because the next
        // request has already begun. The tab has to stay "loading" on the view's word.
        case Do::Cut:
          tabs.page_load(*page, shell::LoadEvent::Finished, page->view.current_url.value_or(""));
          break;
        case Do::Icon:
          tabs.favicon_changed(*page, step.value);
          break;
      }
    }
    const Value tab = *ask("all", "tabs.get", "[" + std::to_string(id) + "]").find("value");
    // Fields left out of the tab read as "", which is how the table writes "none".
    const auto optional = [&tab](std::string_view key) {
      const Value* value = tab.find(key);
      return value ? value->as_string() : "";
    };
    EXPECT_EQ((std::vector<std::string>{
                  tab.find("url")->as_string(), tab.find("title")->as_string(),
                  tab.find("status")->as_string(), optional("pendingUrl"), optional("favIconUrl")}),
              c.shown)
        << c.name;
    // What changed, and for a "loading" the pending address of the tab it comes with.
    const auto change = [](const Value& args) {
      // The arguments of tabs.onUpdated are the tab id, the change and the whole tab. The pending
      // address stands in the tab and not in the change, so it is added here to tell two "loading"
      // events apart.
      std::string out = text(args.items()[1]);
      const Value* status = args.items()[1].find("status");
      const Value* pending = args.items()[2].find("pendingUrl");
      if (status && status->as_string() == "loading" && pending)
        out += " to " + pending->as_string();
      return out;
    };
    std::vector<std::string> changes;
    for (const std::string& event : heard("all")) {
      // An entry is "name args", and the name has no space, so what follows the first space is the
      // JSON.
      changes.push_back(change(parse(event.substr(event.find(' ') + 1))));
    }
    EXPECT_EQ(changes, c.heard) << c.name;
    // The pending address is the next document's: only "tabs" shows it here. The icon shows
    // with the address, and so does its change.
    const Value seen = *ask("host", "tabs.get", "[" + std::to_string(id) + "]").find("value");
    EXPECT_EQ(seen.find("url") != nullptr, c.host_sees) << c.name;
    EXPECT_EQ(seen.find("pendingUrl"), nullptr) << c.name;
    // Seen by "host" when the address is visible to it and there is an icon at the end. After
    // moving on to two.test it sees neither.
    EXPECT_EQ(seen.find("favIconUrl") != nullptr, c.host_sees && !c.shown[4].empty()) << c.name;
    // Its icon changes are those of the pages on one.test, the one host it reaches.
    std::vector<std::string> host_icons;
    std::vector<std::string> host_statuses;
    for (const std::string& event : heard("host")) {
      const Value args = parse(event.substr(event.find(' ') + 1));
      if (args.items()[1].find("favIconUrl")) host_icons.push_back(text(args.items()[1]));
      if (args.items()[1].find("status")) host_statuses.push_back(change(args));
    }
    EXPECT_EQ(host_statuses, c.host_statuses) << c.name;
    std::vector<std::string> own_icons;
    // The expected list is drawn from the full one: of one.png on one.test and two.png on
    // two.test, "host" hears the first alone.
    for (const std::string& change : c.heard) {
      if (change.starts_with(R"({"favIconUrl":"http://one.test/)")) own_icons.push_back(change);
    }
    EXPECT_EQ(host_icons, own_icons) << c.name;
    // Takes the tab away before the next case, so that the next page is again the sole tab and the
    // active one. Its removal events are thrown away.
    page->closed = true;
    tabs.destroyed(*page);
    events.clear();
  }
}

TEST_F(ExtensionTabs, QueriesFilterByEachProperty) {
  load({{"all", R"(, "permissions": ["tabs"])"}});
  auto one = window("vimo", "http://one.test/x", "Inbox (3)");
  auto two = window("vimo-1", "https://two.test/y?q=1", "Settings");
  tabs.add(one);
  tabs.add(two);
  // Finishing just the first page gives the two tabs different states for the status queries: 1 is
  // complete, 2 is still loading.
  tabs.page_load(*one, shell::LoadEvent::Finished, "http://one.test/x");
  // Makes tab 2 the active one, against the fallback to the oldest, so the "active" queries cannot
  // pass by accident.
  two->focused = true;
  struct Case {
    std::string query;
    std::vector<std::int64_t> ids;
  };
  // All tabs are in one window, so currentWindow and lastFocusedWindow match both or none.
  // windowId -2 matches like that window's own id 1, while 7 matches nothing. Titles are compared
  // with regard to case: "Inbox*" finds tab 1, "inbox*" does not.
  const std::vector<Case> cases = {
      {"{}", {1, 2}},
      {R"({"active":true,"currentWindow":true})", {2}},
      {R"({"active":false})", {1}},
      {R"({"lastFocusedWindow":true})", {1, 2}},
      {R"({"currentWindow":false})", {}},
      {R"({"windowId":1})", {1, 2}},
      {R"({"windowId":-2})", {1, 2}},
      {R"({"windowId":7})", {}},
      {R"({"url":"https://*/*"})", {2}},
      {R"({"url":["http://one.test/*","*://nowhere.test/*"]})", {1}},
      {R"({"url":"*://two.test/y*"})", {2}},
      {R"({"title":"Inbox*"})", {1}},
      {R"({"title":"inbox*"})", {}},
      {R"({"status":"complete"})", {1}},
      {R"({"status":"loading"})", {2}},
      {R"({"index":1})", {2}},
      {R"({"pinned":true})", {}},
      {R"({"pinned":false,"windowType":"normal"})", {1, 2}},
      {R"({"windowType":"popup"})", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ids_of(ask("all", "tabs.query", "[" + c.query + "]")), c.ids) << c.query;
  // A pattern without a scheme is an error and not an empty result, so a caller can tell a
  // mistyped pattern from no match.
  EXPECT_EQ(text(ask("all", "tabs.query", R"([{"url":"one.test"}])")),
            R"({"error":"Invalid url pattern 'one.test'"})");
  EXPECT_EQ(text(ask("all", "tabs.query", "[5]")), R"({"error":"invalid request"})");
}

TEST_F(ExtensionTabs, SingleTabRequests) {
  load({{"all", R"(, "permissions": ["tabs"])"}});
  auto one = window("vimo", "http://one.test/x");
  auto two = window("vimo-1", "http://two.test/y");
  tabs.add(one);
  tabs.add(two);
  EXPECT_EQ(ask("all", "tabs.get", "[2]").find("value")->find("url")->as_string(),
            "http://two.test/y");
  EXPECT_EQ(text(ask("all", "tabs.get", "[9]")), R"({"error":"No tab with id: 9."})");
  // A popup or background page has no tab of its own; a page shown in an app window has.
  EXPECT_EQ(text(ask("all", "tabs.getCurrent")), R"({"value":null})");
  // The tab is found through the endpoint the call came from, together with the flag that the page
  // is shown in an app window.
  EXPECT_EQ(ask("all", "tabs.getCurrent", "[]", two, true).find("value")->find("id")->as_signed(),
            2);
  // No tab is opened for an extension.
  EXPECT_EQ(text(ask("all", "tabs.create", R"([{"url":"https://elsewhere.test/"}])")),
            R"({"value":null})");
  // The call is answered without an error, so the unchanged list is what proves that no tab was
  // opened.
  EXPECT_EQ(ids_of(ask("all", "tabs.query", "[{}]")), (std::vector<std::int64_t>{1, 2}));

  // Update: http and https addresses load in the tab; an active tab comes to the front.
  EXPECT_EQ(ask("all", "tabs.update", R"([2,{"url":"https://two.test/next","active":true}])")
                .find("value")
                ->find("id")
                ->as_signed(),
            2);
  EXPECT_EQ(two->view.loads, std::vector<std::string>{"https://two.test/next"});
  EXPECT_EQ(two->focuses, 1);
  // Without an id, the active tab: the one just brought forward.
  ask("all", "tabs.update", R"([null,{"url":"http://two.test/again"}])");
  EXPECT_EQ(two->view.loads,
            (std::vector<std::string>{"https://two.test/next", "http://two.test/again"}));
  // A page of the extension, a script address and a local file. They are aimed at tab 1, whose
  // list of loads was empty, so the check after the loop shows that the refusal comes before
  // anything is loaded.
  for (const char* address : {"popup.html", "javascript:alert(1)", "file:///etc/passwd"}) {
    EXPECT_THAT(text(ask("all", "tabs.update", std::string(R"([1,{"url":")") + address + R"("}])")),
                HasSubstr("only http and https addresses open there"))
        << address;
  }
  EXPECT_TRUE(one->view.loads.empty());
  ask("all", "tabs.reload", "[2]");
  EXPECT_EQ(two->view.reloads, 1);
  ask("all", "tabs.remove", "[[1,2]]");
  // The windows are asked to close and not torn down here; the tabs go when the shell reports them
  // destroyed.
  EXPECT_TRUE(one->close_requested);
  EXPECT_TRUE(two->close_requested);

  // Content scripts have no tabs, windows or permissions.
  EXPECT_EQ(text(ask("all", "tabs.query", "[{}]", one, true, false)),
            R"({"error":"tabs.query is not available to content scripts"})");
  EXPECT_EQ(text(ask("gone", "tabs.query", "[{}]")), R"({"error":"The extension is not loaded"})");
}

TEST_F(ExtensionTabs, ScriptsRunWhereTheExtensionMayReach) {
  load({{"all", R"(, "permissions": ["<all_urls>"])"},
        {"active", R"(, "permissions": ["activeTab"])"},
        {"none", ""}});
  fs::create_directories(root / "outside");
  // A file that does exist beside the extension folders. The refusal further down must therefore
  // come from leaving the extension's folder, not from the file being absent.
  std::ofstream(root / "outside" / "secret.js") << "secret";
  auto one = window("vimo", "http://one.test:8080/x");
  auto two = window("vimo-1", "http://two.test/y");
  tabs.add(one);
  tabs.add(two);
  one->script_result = R"([{"frameId":0,"result":"Page"}])";

  // The null id means the active tab, here the first. The leading slash means the extension's
  // folder, and the answer holds the bare results without their frame ids.
  EXPECT_EQ(text(ask("all", "tabs.executeScript", R"([null,{"file":"/inject.js"}])")),
            R"({"value":["Page"]})");
  ASSERT_EQ(one->extension_scripts.size(), 1u);
  // Refers into the list of the first window, so it is good only until that window gets its next
  // script. The calls in between go to the second window.
  const shell::ExtensionScriptSpec& spec = one->extension_scripts[0];
  EXPECT_EQ(spec.extension_id, "all");
  ASSERT_EQ(spec.code.size(), 1u);
  EXPECT_EQ(spec.code[0].text, "document.title");
  EXPECT_EQ(spec.code[0].source, "webkit-extension://all/inject.js");
  EXPECT_EQ(spec.action, shell::ExtensionScriptSpec::Action::RunScript);
  // An empty list together with all_frames unset: no frame was named by the caller. A frameId, as
  // in the call with 7 below, arrives as a list of one.
  EXPECT_TRUE(spec.frames.empty());
  // The patterns go along with the script, so the tab can hold it back from frames the extension
  // may not reach.
  EXPECT_EQ(spec.patterns, std::vector<std::string>{"<all_urls>"});

  two->script_result = R"([{"frameId":0,"result":null},{"frameId":4,"result":null}])";
  EXPECT_EQ(text(ask("all", "tabs.insertCSS",
                     R"([2,{"code":"p{}","allFrames":true,"matchAboutBlank":true}])")),
            R"({"value":null})");
  ASSERT_EQ(two->extension_scripts.size(), 1u);
  EXPECT_EQ(two->extension_scripts[0].action, shell::ExtensionScriptSpec::Action::InsertCss);
  EXPECT_TRUE(two->extension_scripts[0].all_frames);
  EXPECT_TRUE(two->extension_scripts[0].match_about_blank);
  // removeCSS names the same text, to take away what insertCSS added.
  EXPECT_EQ(text(ask("all", "tabs.removeCSS", R"([2,{"code":"p{}","allFrames":true}])")),
            R"({"value":null})");
  EXPECT_EQ(two->extension_scripts.back().action, shell::ExtensionScriptSpec::Action::RemoveCss);
  ASSERT_EQ(two->extension_scripts.back().code.size(), 1u);
  EXPECT_EQ(two->extension_scripts.back().code[0].text, "p{}");
  ask("all", "tabs.executeScript", R"([2,{"code":"1","frameId":7}])");
  EXPECT_EQ(two->extension_scripts.back().frames, std::vector<std::uint64_t>{7});

  // activeTab reaches the active tab's own origin, nothing else.
  ask("active", "tabs.executeScript", R"([1,{"code":"1"}])");
  EXPECT_EQ(one->extension_scripts.back().patterns,
            std::vector<std::string>{"http://one.test:8080/*"});
  struct Refusal {
    std::string extension;
    std::string args;
    std::string error;
  };
  // Covers missing access, a tab that does not exist, none or both of code and file, files that
  // cannot be read, and a negative frame id, which does not fit the unsigned ids that scripts are
  // sent with.
  const std::vector<Refusal> refusals = {
      {"active", R"([2,{"code":"1"}])", "Missing host permission for the tab 2"},
      {"none", R"([1,{"code":"1"}])", "Missing host permission for the tab 1"},
      {"all", R"([3,{"code":"1"}])", "No tab with id: 3."},
      {"all", R"([1,{}])", "Exactly one of code and file must be given"},
      {"all", R"([1,{"code":"1","file":"a.js"}])", "Exactly one of code and file must be given"},
      {"all", R"([1,{"file":"missing.js"}])", "Could not read the file: missing.js is missing"},
      {"all", R"([1,{"file":"../outside/secret.js"}])", "Could not read the file: ../outside/"},
      {"all", R"([1,{"code":"1","frameId":-1}])", "invalid request"},
  };
  const std::size_t ran = one->extension_scripts.size();
  for (const Refusal& r : refusals) {
    EXPECT_THAT(text(ask(r.extension, "tabs.executeScript", r.args)), HasSubstr(r.error)) << r.args;
  }
  // Nothing may have reached the page: each refusal has to come before the script is handed to the
  // window.
  EXPECT_EQ(one->extension_scripts.size(), ran);
  // What the page said against it comes back as the error.
  one->script_error = "ReferenceError: nope";
  EXPECT_EQ(text(ask("all", "tabs.executeScript", R"([1,{"code":"nope"}])")),
            R"({"error":"ReferenceError: nope"})");
  // A tab closed while its file was read.
  auto late = std::make_shared<std::optional<std::string>>();
  Call call;
  call.request = {"tabs.executeScript", parse(R"([2,{"file":"inject.js"}])")};
  call.source = {"all", 0, "webkit-extension://all/p.html", "", true};
  // Sent without ask(), which would finish the file read at once. Here the window closes between
  // the request and the end of its read.
  api.answer(call, Responder([late](std::string answer) { *late = answer; }));
  two->closed = true;
  // The last worker is the read just spawned; the earlier ones were finished by ask(). Access was
  // checked when the request came in, so the tab has to be looked at again after the read.
  executor.finish_worker(executor.workers() - 1);
  EXPECT_EQ(*late, R"({"error":"The tab was closed"})");
}

TEST_F(ExtensionTabs, ScriptingInjectsIntoTheTargetsFramesWithThePermission) {
  // "tabs" may reach every page but lacks the scripting permission, and "active" has it but
  // reaches just the active tab, so each misses one of the two things needed.
  load({{"all", R"(, "permissions": ["scripting", "<all_urls>"])"},
        {"tabs", R"(, "permissions": ["<all_urls>"])"},
        {"active", R"(, "permissions": ["scripting", "activeTab"])"}});
  // Written after the host has loaded the extension, which works because files are read when they
  // are injected.
  std::ofstream(root / "all" / "a.css") << "p{}";
  std::ofstream(root / "all" / "b.css") << "q{}";
  auto one = window("vimo", "http://one.test/x");
  auto two = window("vimo-1", "http://two.test/y");
  tabs.add(one);
  tabs.add(two);

  // Each frame's result, as the tab gave it; files run in order under their own addresses.
  std::ofstream(root / "all" / "x.js") << "2";
  // Canned results that the fake gives back for its scripts. Unlike tabs.executeScript, the answer
  // keeps the frame ids beside them.
  two->script_result = R"([{"frameId":0,"result":"Page"},{"frameId":9,"result":2}])";
  EXPECT_EQ(text(ask("all", "scripting.executeScript",
                     R"([{"target":{"tabId":2,"frameIds":[0,9]},"files":["inject.js","/x.js"]}])")),
            R"({"value":[{"frameId":0,"result":"Page"},{"frameId":9,"result":2}]})");
  ASSERT_EQ(two->extension_scripts.size(), 1u);
  const shell::ExtensionScriptSpec& run = two->extension_scripts[0];
  EXPECT_EQ(run.frames, (std::vector<std::uint64_t>{0, 9}));
  // Scripts stay separate pieces, in the order given, so that each keeps its own address; the
  // leading slash of "/x.js" does not end up doubled in it.
  ASSERT_EQ(run.code.size(), 2u);
  EXPECT_EQ(run.code[0].source, "webkit-extension://all/inject.js");
  EXPECT_EQ(run.code[1].source, "webkit-extension://all/x.js");
  EXPECT_EQ(run.code[1].text, "2");

  // A style sheet's files make one sheet, so that removing them names the same text.
  EXPECT_EQ(text(ask("all", "scripting.insertCSS",
                     R"([{"target":{"tabId":1,"allFrames":true},"files":["a.css","b.css"]}])")),
            R"({"value":null})");
  EXPECT_EQ(text(ask("all", "scripting.removeCSS", R"([{"target":{"tabId":1},"css":"p{}"}])")),
            R"({"value":null})");
  ASSERT_EQ(one->extension_scripts.size(), 2u);
  EXPECT_TRUE(one->extension_scripts[0].all_frames);
  EXPECT_EQ(one->extension_scripts[0].action, shell::ExtensionScriptSpec::Action::InsertCss);
  ASSERT_EQ(one->extension_scripts[0].code.size(), 1u);
  // The files' texts are joined by a line break: p{} and q{} become one piece of code, in the
  // order of the list.
  EXPECT_EQ(one->extension_scripts[0].code[0].text, "p{}\nq{}");
  EXPECT_EQ(one->extension_scripts[1].action, shell::ExtensionScriptSpec::Action::RemoveCss);

  struct Refusal {
    std::string extension;
    std::string method;
    std::string injection;
    std::string error;
  };
  // The answer is searched as JSON text, in which quotes are escaped; this is why the raw string
  // for the scripting permission contains backslashes. The path ../tabs/manifest.json names a file
  // that exists, so it fails for lying outside the extension's own folder.
  const std::vector<Refusal> refusals = {
      {"tabs", "executeScript", R"({"target":{"tabId":1},"code":"1"})",
       R"(\"scripting\" permission)"},
      {"all", "executeScript", R"({"code":"1"})", "names no target"},
      {"all", "executeScript", R"({"target":{},"code":"1"})", "names no tabId"},
      {"all", "executeScript", R"({"target":{"tabId":7},"code":"1"})", "No tab with id: 7."},
      {"all", "executeScript",
       R"({"target":{"tabId":1,"allFrames":true,"frameIds":[0]},"code":"1"})",
       "Cannot specify both"},
      {"all", "executeScript", R"({"target":{"tabId":1,"frameIds":[-1]},"code":"1"})",
       "invalid request"},
      {"all", "executeScript", R"({"target":{"tabId":1}})", "Exactly one of func and files"},
      {"all", "executeScript", R"({"target":{"tabId":1},"code":"1","files":["a.js"]})",
       "Exactly one of func and files"},
      {"all", "executeScript", R"({"target":{"tabId":1},"files":[]})", "at least one file"},
      {"all", "executeScript", R"({"target":{"tabId":1},"files":["../tabs/manifest.json"]})",
       "Could not read"},
      {"all", "insertCSS", R"({"target":{"tabId":1}})", "Exactly one of css and files"},
      // activeTab reaches only the active tab (the first, without focus anywhere).
      {"active", "executeScript", R"({"target":{"tabId":2},"code":"1"})",
       "Missing host permission for the tab 2"},
  };
  for (const Refusal& r : refusals) {
    EXPECT_THAT(text(ask(r.extension, "scripting." + r.method, "[" + r.injection + "]")),
                HasSubstr(r.error))
        << r.injection;
  }
  // Both counts are still those from before the refusals, so none of them reached a window.
  EXPECT_EQ(one->extension_scripts.size(), 2u);
  EXPECT_EQ(two->extension_scripts.size(), 1u);
  // The same extension that was refused tab 2 may run in tab 1, with the active tab's origin as
  // its one pattern.
  ask("active", "scripting.executeScript", R"([{"target":{"tabId":1},"code":"1"}])");
  EXPECT_EQ(one->extension_scripts.back().patterns, std::vector<std::string>{"http://one.test/*"});

  // A frame whose script threw: scripting answers its error beside the other frames' results;
  // the older tabs.executeScript fails with what was thrown.
  const struct {
    const char* error;
    const char* rejection;
  } thrown[] = {
      {R"({"message":"boom"})", R"({"error":"boom"})"},
      {R"({"value":"text"})", R"({"error":"text"})"},
      {R"({"value":{"a":1}})", R"({"error":"{\"a\":1}"})"},
      {"{}", R"({"error":"undefined"})"},
  };
  for (const auto& c : thrown) {
    // Frame 0 succeeds and frame 9 throws, so the two interfaces can be told apart: one passes
    // both entries on, the other gives up the good result and answers with the error.
    const std::string results =
        std::string(R"([{"frameId":0,"result":1},{"frameId":9,"error":)") + c.error + "}]";
    two->script_result = results;
    EXPECT_EQ(text(ask("all", "scripting.executeScript",
                       R"([{"target":{"tabId":2,"allFrames":true},"code":"f(1) + 1"}])")),
              R"({"value":)" + results + "}");
    EXPECT_EQ(text(ask("all", "tabs.executeScript", R"([2,{"code":"f(1) + 1","allFrames":true}])")),
              c.rejection);
  }
}

TEST_F(ExtensionTabs, TheOneWindowFollowsTheActiveTabsWindow) {
  load({{"all", R"(, "permissions": ["tabs"])"}});
  auto one = window("vimo", "http://one.test/x");
  auto two = window("vimo-1", "http://two.test/y");
  // The two windows differ in size and place, so the numbers below tell which of them the
  // extension's window was taken from. The second has the focus: 640 wide, top 20 from its y.
  one->size = {800, 600};
  two->size = {640, 480};
  two->pos = {10, 20};
  tabs.add(one);
  tabs.add(two);
  two->focused = true;
  const Value all = ask("all", "windows.getAll", R"([{"populate":true}])");
  ASSERT_EQ(all.find("value")->items().size(), 1u);
  // Refers into the answer above, which therefore has to stay alive while the fields are read.
  const Value& window = all.find("value")->items()[0];
  EXPECT_EQ(window.find("id")->as_signed(), 1);
  EXPECT_TRUE(window.find("focused")->as_bool());
  EXPECT_EQ(window.find("width")->as_signed(), 640);
  EXPECT_EQ(window.find("top")->as_signed(), 20);
  EXPECT_EQ(window.find("tabs")->items().size(), 2u);
  for (const char* method : {"windows.getCurrent", "windows.getLastFocused"}) {
    const Value current = ask("all", method, "[{}]");
    EXPECT_EQ(current.find("value")->find("id")->as_signed(), 1) << method;
    // The tabs are listed on request: getAll asked for them with populate, these calls did not.
    EXPECT_EQ(current.find("value")->find("tabs"), nullptr) << method;
  }
  EXPECT_EQ(ask("all", "windows.get", "[-2,{}]").find("value")->find("id")->as_signed(), 1);
  EXPECT_EQ(text(ask("all", "windows.get", "[4,{}]")), R"({"error":"No window with id: 4."})");

  struct Update {
    std::string info;
    std::string state;
  };
  // Applied in order to the same window, so "normal" has to undo a minimized state once and a
  // fullscreen one later. Only the second entry asks for the focus, which makes the count after
  // the loop 1.
  const std::vector<Update> updates = {
      {R"({"state":"minimized"})", "minimized"}, {R"({"state":"normal","focused":true})", "normal"},
      {R"({"state":"maximized"})", "maximized"}, {R"({"state":"fullscreen"})", "fullscreen"},
      {R"({"state":"normal"})", "normal"},
  };
  for (const Update& u : updates) {
    const Value updated = ask("all", "windows.update", "[1," + u.info + "]");
    EXPECT_EQ(updated.find("value")->find("state")->as_string(), u.state) << u.info;
  }
  EXPECT_EQ(two->focuses, 1);
  ask("all", "windows.update", R"([1,{"width":700,"left":5}])");
  // Fields that were not given keep their value: the width becomes 700 and x 5, while the height
  // stays 480 and y 20.
  EXPECT_EQ(two->size.width, 700u);
  EXPECT_EQ(two->size.height, 480u);
  EXPECT_EQ(two->pos.x, 5);
  EXPECT_EQ(two->pos.y, 20);
  EXPECT_THAT(text(ask("all", "windows.update", R"([1,{"state":"docked"}])")),
              HasSubstr("Invalid value for state: docked"));
  EXPECT_THAT(text(ask("all", "windows.create", R"([{"url":"https://x.test/"}])")),
              HasSubstr("windows.create is not supported"));
  EXPECT_FALSE(one->close_requested);
  ask("all", "windows.remove", "[1]");
  // The extension sees a single window for all of the app's, so removing it asks both real ones to
  // close.
  EXPECT_TRUE(one->close_requested);
  EXPECT_TRUE(two->close_requested);
}

TEST_F(ExtensionTabs, PermissionsAreAllGrantedAndOnlyOptionalOnesGiveBack) {
  load({{"all", R"(, "permissions": ["storage", "http://one.test/*"],
                 "optional_permissions": ["tabs", "*://*.two.test/*"])"}});
  auto one = window("vimo", "http://one.test/x");
  tabs.add(one);
  events.clear();
  // Optional permissions are held from the start, without a request, and are listed after the
  // required ones.
  EXPECT_EQ(
      text(ask("all", "permissions.getAll")),
      R"({"value":{"permissions":["storage","tabs"],"origins":["http://one.test/*","*://*.two.test/*"]}})");
  struct Case {
    std::string method;
    std::string set;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"contains", R"({"permissions":["tabs","storage"]})", "true"},
      {"contains", R"({"origins":["http://one.test/a/*","https://a.b.two.test/*"]})", "true"},
      {"contains", R"({"origins":["https://one.test/*"]})", "false"},
      {"contains", R"({"permissions":["bookmarks"]})", "false"},
      {"remove", R"({"permissions":["storage"]})",
       R"("error":"You cannot remove required permissions.")"},
      {"remove", R"({"permissions":["bookmarks"]})",
       R"("error":"Only permissions specified in the manifest may be requested: bookmarks")"},
      {"request", R"({"origins":["https://else.test/*"]})",
       R"("error":"Only permissions specified in the manifest may be requested: https://else.test/*")"},
      {"request", R"({"origins":["not a pattern"]})", "Invalid host pattern not a pattern"},
      {"contains", R"({"permissions":"tabs"})", "The permissions to ask for are not a list"},
      {"remove", R"({"permissions":["tabs"],"origins":["*://*.two.test/*"]})", "true"},
      {"contains", R"({"permissions":["tabs"]})", "false"},
      {"contains", R"({"origins":["https://two.test/*"]})", "false"},
      {"remove", R"({"permissions":["tabs"]})", "true"},
      {"request", R"({"permissions":["tabs"]})", "true"},
      {"contains", R"({"permissions":["tabs"]})", "true"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(text(ask("all", "permissions." + c.method, "[" + c.set + "]")), HasSubstr(c.answer))
        << c.method << " " << c.set;
  }
  // Events only for what changed: removing what was already gone changes nothing.
  EXPECT_EQ(
      heard("all"),
      (std::vector<std::string>{
          R"(permissions.onRemoved [{"permissions":["tabs"],"origins":["*://*.two.test/*"]}])",
          R"(permissions.onAdded [{"permissions":["tabs"],"origins":[]}])"}));
  // What the extension holds decides what it sees: without "tabs" and the two.test pattern...
  ask("all", "permissions.remove", R"([{"permissions":["tabs"]}])");
  auto two = window("vimo-1", "http://x.two.test/");
  tabs.add(two);
  // The two.test pattern was given up in the table and not asked for again, so with "tabs" gone
  // too nothing shows this address. The request after it brings back the pattern alone, and that
  // is enough.
  EXPECT_EQ(ask("all", "tabs.get", "[2]").find("value")->find("url"), nullptr);
  ask("all", "permissions.request", R"([{"origins":["*://*.two.test/*"]}])");
  EXPECT_NE(ask("all", "tabs.get", "[2]").find("value")->find("url"), nullptr);
}

TEST(ExtensionPermissionPatterns, OnePatternCoversAnother) {
  struct Case {
    std::string outer;
    std::string inner;
    bool covers;
  };
  const std::vector<Case> cases = {
      {"<all_urls>", "file:///home/*", true},
      {"<all_urls>", "https://a.test/*", true},
      {"*://*/*", "<all_urls>", false},
      {"*://*/*", "wss://a.test/*", true},
      {"*://*/*", "file:///*", false},
      {"https://*/*", "http://a.test/*", false},
      {"https://*.a.test/*", "https://a.test/x", true},
      {"https://*.a.test/*", "https://b.a.test/*", true},
      {"https://*.a.test/*", "https://*.b.a.test/*", true},
      {"https://a.test/*", "https://*.a.test/*", false},
      {"https://a.test/*", "https://*/*", false},
      {"https://a.test:8443/*", "https://a.test/*", false},
      {"https://a.test/*", "https://a.test:8443/x", true},
      {"https://a.test/docs/*", "https://a.test/docs/a/*", true},
      {"https://a.test/docs/*", "https://a.test/*", false},
      {"https://a.test/*", "nonsense", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pattern_covers(c.outer, c.inner), c.covers) << c.outer << " ⊇ " << c.inner;
  }
}

}  // namespace
}  // namespace vimo::extensions
