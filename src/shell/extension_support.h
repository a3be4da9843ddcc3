#pragma once

// Hosting web extensions, as a port of its own: what the shell offers the app for them
// (ExtensionSupport, present only when the app may host extensions) and what the app hears from
// their pages and the app windows' extension parts (ExtensionListener, registered only when it
// hosts extensions). Main thread only.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/extensions.h"
#include "shell/hidden_page.h"
#include "shell/key_combo.h"

namespace vimo::shell {

class Window;

class ExtensionListener {
 public:
  virtual ~ExtensionListener() = default;
  // A request of a hosted extension's code in `window` (a content script): where it came from as
  // the shell knows it (the extension's id from the script world it runs in, never from the
  // page), the request text, and where its one reply goes.
  virtual void on_extension_request(Window& window, const ExtensionSource& source,
                                    std::string_view request, ExtensionReply reply) = 0;
  // A request of one of a hosted extension's own pages (shown by open_extension_page): the
  // extension is the one the page window was opened for, whatever the page says.
  virtual void on_extension_page_request(ExtensionPageWindow& page, const ExtensionSource& source,
                                         std::string_view request, ExtensionReply reply) = 0;
  // Whether the engine may hand over the file of a hosted extension `request` asks for.
  virtual bool on_extension_file_request(const ExtensionFileRequest& request) = 0;
  // The user opened the context menu of the page in `window`: entries to add at its end.
  virtual std::vector<ContextMenuEntry> on_context_menu(Window& window,
                                                        const ContextMenuTarget& target) = 0;
  // One of those entries was chosen (`id`, from the menu opened over `target`).
  virtual void on_context_menu_chosen(Window& window, const std::string& id,
                                      const ContextMenuTarget& target) = 0;
  // One of the keys given to ExtensionSupport::set_window_keys was pressed in `window`.
  virtual void on_window_key(Window& window, const KeyCombo& key) = 0;
  // The address of the icon the engine shows for the page of `window` now; empty when the page
  // has none (yet). Only while the app hosts extensions does the engine keep page icons.
  virtual void on_favicon_changed(Window& window, const std::string& url) = 0;
};

class ExtensionSupport {
 public:
  virtual ~ExtensionSupport() = default;
  // Who hears the extensions' requests and the windows' extension events; null for nobody (a
  // request is then refused). The listener stays registered until replaced.
  virtual void set_listener(ExtensionListener* listener) = 0;
  // The web extensions whose content scripts run in the app's pages and whose files are served
  // under "webkit-extension://{host}/", replacing the previous set; called first with none as
  // soon as the app hosts extensions.
  virtual void host_extensions(std::vector<HostedExtension> extensions) = 0;
  // A hidden web view in a hosted extension's origin (host_extensions must know the extension).
  virtual std::shared_ptr<ExtensionView> open_extension_view(ExtensionViewSpec spec) = 0;
  // A page in the app's web context that no window shows (an extension's settings page).
  virtual std::unique_ptr<HiddenPage> open_hidden_page(HiddenPageOptions options) = 0;
  // Keys the app's windows hand to ExtensionListener::on_window_key before the page sees them,
  // replacing the previous set. The menu's accelerators are not among them.
  virtual void set_window_keys(std::vector<KeyCombo> keys) = 0;
  // Opens an extension page window, centred.
  virtual Result<std::shared_ptr<ExtensionPageWindow>> open_extension_page(
      ExtensionPageSpec spec) = 0;
};

}  // namespace vimo::shell
