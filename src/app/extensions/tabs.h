#pragma once

// The app's windows as the hosted extensions see them. The model is flat: every app window with
// extensions (not a page's popup) is one tab, numbered in the order it was built, and all tabs
// belong to one extension window, whichever native window shows them. The active tab is the
// first live tab whose window has the keyboard focus, else the first live tab. Extensions ask
// about them (tabs.query, windows.getAll, ...), run scripts in them, and hear of their changes
// (tabs.onUpdated, windows.onFocusChanged, ...); what they see of a tab's address and title
// follows the permissions they hold. Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/extensions/api.h"
#include "app/extensions/permissions.h"
#include "app/extensions/tab_model.h"
#include "base/executor.h"
#include "base/json/value.h"
#include "shell/extensions.h"
#include "shell/types.h"
#include "shell/window.h"

namespace vimo::extensions {

class Host;

class Tabs {
 public:
  using Emit = TabEmit;

  // `host` gives the extension host once there is one; `permissions`, which outlives the tabs and
  // the methods they serve, what each extension holds.
  Tabs(Executor& executor, std::function<Host*()> host, Permissions& permissions);
  ~Tabs();
  Tabs(const Tabs&) = delete;
  Tabs& operator=(const Tabs&) = delete;

  void on_event(Emit emit);

  // A window built with extensions becomes a tab; tabs whose window is gone leave the list.
  std::int64_t add(const std::shared_ptr<shell::Window>& window);
  // The tab of an app window; none for anything else.
  [[nodiscard]] std::optional<std::int64_t> id_of(const shell::ExtensionEndpoint& endpoint) const;
  // The live tabs' ids, in order.
  [[nodiscard]] std::vector<std::int64_t> ids() const;
  [[nodiscard]] std::optional<std::int64_t> active() const;

  // What the shell reports of the tabs' windows.
  void page_load(const shell::Window& window, shell::LoadEvent event, const std::string& url);
  void title_changed(const shell::Window& window, const std::string& title);
  // The icon's address; empty while the page has none.
  void favicon_changed(const shell::Window& window, const std::string& url);
  // Some window gained or lost the keyboard focus: the active tab and the focused window are
  // looked at again once the focus has settled (after the events queued now).
  void focus_changed();
  void destroyed(const shell::Window& window);

  // The tabs, windows, scripting and permissions requests of loaded extensions.
  std::vector<Method> methods();

 private:
  std::shared_ptr<TabModel> m_state;
};

}  // namespace vimo::extensions
