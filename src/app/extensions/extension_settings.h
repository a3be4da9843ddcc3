#pragma once

// The settings pages of the hosted extensions as the shell runs them: each in a hidden page of
// the app's web context at the extension's own address, and the reload of the app's own windows
// once an extension has restarted.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/extensions/host.h"
#include "app/extensions/settings.h"
#include "shell/app.h"
#include "shell/extension_support.h"

namespace vimo {

class ExtensionSettingsPort final : public extensions::SettingsPort {
 public:
  using Requests = std::function<void(std::string_view extension_id, std::string_view request,
                                      std::function<void(std::string)> reply)>;

  // `requests` answers what the settings pages ask of their extension's API; `support` (none
  // where the shell cannot host extensions) opens their hidden pages.
  ExtensionSettingsPort(shell::App& app, shell::ExtensionSupport* support, extensions::Host& host,
                        Requests requests)
      : m_app(app), m_support(support), m_host(host), m_requests(std::move(requests)) {}

  // None for an extension that is not loaded or where the shell has no hidden pages.
  std::unique_ptr<View> open(const std::string& name) override;
  // The main window and the additional ones; popups belong to their pages.
  void reload_windows() override;

 private:
  shell::App& m_app;
  shell::ExtensionSupport* m_support;
  extensions::Host& m_host;
  Requests m_requests;
};

// "webkit-extension://{page host}/vimo-settings.html", with "#apply" while applying.
std::string settings_page_address(const std::string& name, bool apply);

}  // namespace vimo
