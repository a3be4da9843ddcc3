#pragma once

// The GTK shell's extension support: the extensions' files and scripts in the web contexts, their
// background pages, hidden pages and page windows, and the keys the app windows keep for their
// commands. Made only when the app may host extensions. Main thread only.
#include <memory>
#include <vector>

#include "shell/extension_support.h"
#include "shell/gtk/web_contexts.h"

namespace vimo::shell::gtk {

class BackgroundProcess;
class WindowHost;

class GtkExtensionSupport final : public ExtensionSupport {
 public:
  GtkExtensionSupport(WindowHost& host, WebContexts& contexts)
      : m_host(host), m_contexts(contexts) {}
  ~GtkExtensionSupport() override;
  GtkExtensionSupport(const GtkExtensionSupport&) = delete;
  GtkExtensionSupport& operator=(const GtkExtensionSupport&) = delete;

  void set_listener(ExtensionListener* listener) override { m_listener = listener; }
  void host_extensions(std::vector<HostedExtension> extensions) override {
    m_contexts.host_extensions(extensions);
  }
  std::shared_ptr<ExtensionView> open_extension_view(ExtensionViewSpec spec) override;
  std::unique_ptr<HiddenPage> open_hidden_page(HiddenPageOptions options) override;
  Result<std::shared_ptr<ExtensionPageWindow>> open_extension_page(ExtensionPageSpec spec) override;
  void set_window_keys(std::vector<KeyCombo> keys) override { m_window_keys = std::move(keys); }

  // For the windows and the engine's signals: none until the app registers one.
  [[nodiscard]] ExtensionListener* listener() const { return m_listener; }
  [[nodiscard]] const std::vector<KeyCombo>& window_keys() const { return m_window_keys; }

 private:
  WindowHost& m_host;
  WebContexts& m_contexts;
  ExtensionListener* m_listener = nullptr;
  std::vector<KeyCombo> m_window_keys;
  // The web process of the extensions' background pages in each web context, from the first.
  std::shared_ptr<BackgroundProcess> m_backgrounds;
  std::shared_ptr<BackgroundProcess> m_incognito_backgrounds;
};

}  // namespace vimo::shell::gtk
