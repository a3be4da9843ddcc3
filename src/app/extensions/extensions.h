#pragma once

// The hosted extensions as one part of the running app: made at start whenever a folder of them
// is configured, it owns their host, their tabs (the app windows built with them), their runtime
// (storage, messages, background pages), their UI surfaces (menus, keys, notifications, actions),
// their page windows and their settings pages, and it is the shell's extension listener. Main
// thread only.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/extensions/extension_settings.h"
#include "app/extensions/extension_ui.h"
#include "app/extensions/host.h"
#include "app/extensions/pages.h"
#include "app/extensions/permissions.h"
#include "app/extensions/runtime.h"
#include "app/extensions/settings.h"
#include "app/extensions/tabs.h"
#include "app/window/windows.h"
#include "shell/app.h"
#include "shell/extension_support.h"
#include "shell/facilities.h"

namespace vimo::extensions {

class Extensions final : public shell::ExtensionListener, public WindowExtensions {
 public:
  // The extensions of `folder`, for an app whose first window is `incognito`. Registers itself
  // with the facilities' extension support (none where the shell cannot host extensions: nothing
  // is then hosted). The app and the facilities outlive it.
  Extensions(shell::App& app, const shell::Facilities& facilities, std::filesystem::path folder,
             bool incognito);
  ~Extensions() override;
  Extensions(const Extensions&) = delete;
  Extensions& operator=(const Extensions&) = delete;

  // The installed extensions as the catalogue lists them, the host made now so that its workers
  // read the folders at once; none while the folder holds no extension.
  [[nodiscard]] std::vector<Installed> catalog();
  // Whether the host is still reading an extension folder, and a callback for when it has read
  // them all.
  [[nodiscard]] bool loading();
  void when_loaded(std::function<void()> done);
  // Keys no extension command takes (the menu's).
  void reserve_keys(std::vector<shell::KeyCombo> keys);
  // The menu's Extensions entry for `id`: its action's popup or click in the focused window, else
  // its options page.
  void open_page(const std::string& id);

  // What the app's windows do, as the extensions hear of it.
  void page_load(shell::Window& window, shell::LoadEvent event, const std::string& url);
  void web_process_terminated(shell::Window& window);
  void focus_changed();
  void destroyed(shell::Window& window);

  [[nodiscard]] Tabs& tabs() { return m_tabs; }

  // WindowExtensions: the window builder's question.
  std::optional<bool> new_tab() override;
  void add_tab(const std::shared_ptr<shell::Window>& window) override;
  void tab_title_changed(shell::Window& window, const std::string& title) override;
  void when_ready(std::function<void()> run) override;

  // ExtensionListener.
  void on_extension_request(shell::Window& window, const shell::ExtensionSource& source,
                            std::string_view request, shell::ExtensionReply reply) override;
  void on_extension_page_request(shell::ExtensionPageWindow& page,
                                 const shell::ExtensionSource& source, std::string_view request,
                                 shell::ExtensionReply reply) override;
  bool on_extension_file_request(const shell::ExtensionFileRequest& request) override;
  std::vector<shell::ContextMenuEntry> on_context_menu(
      shell::Window& window, const shell::ContextMenuTarget& target) override;
  void on_context_menu_chosen(shell::Window& window, const std::string& id,
                              const shell::ContextMenuTarget& target) override;
  void on_window_key(shell::Window& window, const shell::KeyCombo& key) override;
  void on_favicon_changed(shell::Window& window, const std::string& url) override;

 private:
  // A request of an extension's code running in `endpoint` (`tab`: an app window).
  void answer(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint, bool tab,
              const shell::ExtensionSource& source, std::string_view request,
              shell::ExtensionReply reply);
  // runtime.openOptionsPage and runtime.reload: answered here, wherever the extension asks from.
  std::vector<Method> page_and_reload_methods();
  // The extensions' view of an app window.
  TabInfo tab_info(shell::Window& window);
  // Once the host is built: its settings pages start when every extension has loaded.
  void start_settings(Host& host);

  shell::App& m_app;
  shell::ExtensionSupport* m_support;
  std::filesystem::path m_folder;
  bool m_incognito;
  // Where the settings pages' notes and snapshots go; none where the local data folder does not
  // resolve.
  std::optional<std::filesystem::path> m_settings_dir;
  HostSlot m_host;
  // What each extension holds now: asked by the API's table and by the tabs' answers.
  Permissions m_permissions;
  // The windows built with extensions.
  Tabs m_tabs;
  // The extensions' popup and options page windows.
  Pages m_pages;
  // Storage, messages and background pages.
  Runtime m_runtime;
  // Context-menu items, commands, notifications and action state.
  ExtensionUi m_ui;
  std::unique_ptr<ExtensionSettingsPort> m_settings_port;
  std::unique_ptr<Settings> m_settings;
};

}  // namespace vimo::extensions
