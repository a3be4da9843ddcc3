/*
 * Runs an extension's settings page in a hidden page and reloads the app's own windows by script.
 * open() hands back a view whose page has no address yet; load() gives it one, with or without the
 * apply fragment, and evaluate() then reads answers out of it as text. The view owns the hidden
 * page, so dropping the view drops the page too.
 */
#include "app/extensions/extension_settings.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/window/labels.h"
#include "base/webext/page_path.h"

namespace vimo {

namespace {

class HiddenSettingsView final : public extensions::SettingsPort::View {
 public:
  HiddenSettingsView(std::unique_ptr<shell::HiddenPage> page, std::string name)
      : m_page(std::move(page)), m_name(std::move(name)) {}

  void evaluate(std::string_view script, std::function<void(shell::ScriptText)> done) override {
    // A snapshot is the largest answer a settings page gives.
    m_page->evaluate_text(script, extensions::kSettingsFileLimit, std::move(done));
  }
  void load(bool apply) override { (void)m_page->load_url(settings_page_address(m_name, apply)); }

 private:
  std::unique_ptr<shell::HiddenPage> m_page;
  std::string m_name;
};

// The prefix alone is not enough: a label that starts with "vimo-" still fails when is_popup_label
// claims it.
bool own_window(std::string_view label) {
  return label == kMainWindowLabel || (label.starts_with("vimo-") && !is_popup_label(label));
}

}  // namespace

std::string settings_page_address(const std::string& name, bool apply) {
  std::string address = "webkit-extension://" + extensions::page_host(name) + "/";
  address += extensions::kSettingsPage;
  if (apply) address += "#apply";
  return address;
}

std::unique_ptr<extensions::SettingsPort::View> ExtensionSettingsPort::open(
    const std::string& name) {
  // An unknown name is turned away before a hidden page is made for it.
  const auto loaded = m_host.loaded_ids();
  if (std::find(loaded.begin(), loaded.end(), name) == loaded.end()) return nullptr;
  if (!m_support) return nullptr;
  // The page shares the host's ephemeral state, and its API requests go to the callback given at
  // construction.
  auto page = m_support->open_hidden_page(
      {.incognito = m_host.ephemeral(), .on_extension_request = m_requests});
  if (!page) return nullptr;
  return std::make_unique<HiddenSettingsView>(std::move(page), name);
}

void ExtensionSettingsPort::reload_windows() {
  for (const auto& window : m_app.windows()) {
    if (!own_window(window->label())) continue;
    shell::WebView& view = window->webview();
    // The script depends on whether the view is still loading, so it is chosen per window.
    view.evaluate_script(std::string(extensions::reload_script(view.is_loading())));
  }
}

}  // namespace vimo
