#pragma once

// The tabs behind Tabs (tabs.h): the list of app windows that are tabs, what an extension sees of
// them, and the events their changes raise. The namespaces' answers (tabs.cpp,
// extension_windows.cpp, scripting.cpp) work on it; tab_model.cpp holds the model, and tabs.cpp
// what the shell reports to it. Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/extensions/permissions.h"
#include "base/executor.h"
#include "base/json/value.h"
#include "base/result.h"
#include "shell/extensions.h"
#include "shell/window.h"

namespace vimo::extensions {

class Host;

// The one extension window's id, and the ids that stand for none and for the current window.
inline constexpr std::int64_t kExtensionWindowId = 1;
inline constexpr std::int64_t kWindowIdNone = -1;
inline constexpr std::int64_t kWindowIdCurrent = -2;

// Hands `event` ({"type": "event", "name": "tabs.onUpdated", "args": [...]}) to the pages of the
// extension `id`.
using TabEmit = std::function<void(std::string_view id, const std::string& event)>;

struct TabModel : std::enable_shared_from_this<TabModel> {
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
  TabEmit emit;
  // What each extension holds now; the API's table asks the same one.
  Permissions& permissions;
  std::vector<Tab> tabs;
  std::int64_t next_id = 1;
  bool window_open = false;
  std::optional<std::int64_t> last_active;
  std::int64_t last_focus = kWindowIdNone;
  bool settling = false;

  TabModel(Executor& exec, std::function<Host*()> find_host, Permissions& held)
      : executor(exec), host(std::move(find_host)), permissions(held) {}

  static std::shared_ptr<shell::Window> live(const Tab& tab);
  std::vector<const Tab*> live_tabs() const;
  Tab* find(std::int64_t id);
  Tab* find(const shell::Window& window);
  // The first live tab whose window has the keyboard focus, else the first live tab.
  const Tab* active_tab() const;
  bool any_focused() const;
  static const std::string& current_url(const Tab& tab);
  // Loading from the app's request on, before the engine tells of the load's start.
  static bool is_loading(const Tab& tab);
  // Where a navigation under way goes, when the engine knows it yet.
  static std::optional<std::string> pending_url(const Tab& tab);
  // Whether the extension sees the tab's address and title.
  bool sees(const shell::HostedExtension& extension, const Tab& tab, bool active);
  // The pending address is the next document's: activeTab, given for the shown one, does not
  // reach it.
  bool sees_pending(const shell::HostedExtension& extension, const std::string& pending);
  json::Value tab_value(const shell::HostedExtension& extension, const Tab& tab);
  // The one extension window, drawn by the native window of the active tab; none without tabs.
  std::optional<json::Value> window_value(const shell::HostedExtension& extension, bool populate);
  // Hands an event to every loaded extension; `args` makes its arguments for one extension, or
  // none to leave that extension out.
  void emit_all(
      std::string_view name,
      const std::function<std::optional<json::Value>(const shell::HostedExtension&)>& args);
  // The active tab and the focused window as they are now; listeners hear of a change.
  void settle();
  void removed(const Tab& tab);
  // Tabs whose window went away without a word leave the list.
  void prune();
  void changed(const Tab& tab, const json::Value& info);
  // The navigation under way heads to another address: news only to the extensions that see
  // it. Browsers have no change key for it and tell it as they tell a navigation's start.
  void pending_changed(const Tab& tab, const std::string& pending);

  // The answers, by namespace: the method table (handing permissions.* to `permissions`) and
  // tabs.* in tabs.cpp, windows.* in extension_windows.cpp, scripting.* and the injection that
  // tabs.executeScript shares in scripting.cpp.
  void get_current(const shell::HostedExtension& extension,
                   const std::shared_ptr<shell::ExtensionEndpoint>& endpoint, bool in_tab,
                   shell::ExtensionReply& reply);
  void reload_or_remove(const std::string& method, const json::Value& args,
                        shell::ExtensionReply& reply);
  void permissions_request(const shell::HostedExtension& extension, const std::string& method,
                           const json::Value& args, shell::ExtensionReply& reply);
  void reply_with_tab(const shell::HostedExtension& extension, std::int64_t id,
                      shell::ExtensionReply& reply);
  // The tab a request names: `id`, or the active tab when it names none.
  Tab* target(const json::Value* id, std::string& error);
  bool matches_query(const shell::HostedExtension& extension, const Tab& tab,
                     const json::Value* query);
  void query(const shell::HostedExtension& extension, const json::Value& args,
             shell::ExtensionReply& reply);
  void update(const shell::HostedExtension& extension, const json::Value& args,
              shell::ExtensionReply& reply);
  void run_script(const shell::HostedExtension& extension,
                  shell::ExtensionScriptSpec::Action action, const json::Value& args,
                  shell::ExtensionReply& reply);
  // scripting.executeScript / insertCSS / removeCSS (injection): the target names the tab and
  // its frames; a script is a function with its arguments or files, a style sheet its text or
  // files. Scripts answer [{frameId, result}] per frame reached.
  void scripting(const shell::HostedExtension& extension, shell::ExtensionScriptSpec::Action action,
                 const json::Value& args, shell::ExtensionReply& reply);
  // Runs `code`, or the extension's `files` read off the main thread, in `tab` where the
  // extension may reach it; `answer` makes the reply's value of the frames' results.
  void inject(const shell::HostedExtension& extension, const Tab& tab,
              shell::ExtensionScriptSpec spec, std::optional<std::string> code,
              std::vector<std::string> files,
              std::function<Result<json::Value>(json::Value)> answer, shell::ExtensionReply& reply);
  void windows_request(const shell::HostedExtension& extension, const std::string& method,
                       const json::Value& args, shell::ExtensionReply& reply);
};

}  // namespace vimo::extensions
