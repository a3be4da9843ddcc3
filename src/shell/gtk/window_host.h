#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "shell/app_listener.h"
#include "shell/desktop.h"
#include "shell/extension_support.h"
#include "shell/key_combo.h"
#include "shell/window.h"

namespace vimo::shell::gtk {

class GtkWindowImpl;
class WebContexts;

// What the windows, the menu, the extension pages, the page's menu and keys and the engine's
// downloads ask of the app that holds them. The app implements it; they hold it, never the app
// itself, so none of them reaches up to what builds them. Main thread only.
class WindowHost {
 public:
  virtual ~WindowHost() = default;

  [[nodiscard]] virtual Executor& executor() = 0;
  // None until the program's side is made; events before that go unheard.
  [[nodiscard]] virtual AppListener* listener() const = 0;
  // The same for the extensions' requests and the windows' extension events; none also while
  // the app hosts no extensions.
  [[nodiscard]] virtual ExtensionListener* extension_listener() const = 0;

  // The open windows in the order they were made, and one by its label.
  [[nodiscard]] virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
  [[nodiscard]] virtual std::shared_ptr<Window> window(std::string_view label) const = 0;
  // The open window whose web view is `view`, if any.
  [[nodiscard]] virtual std::shared_ptr<GtkWindowImpl> window_of(WebKitWebView* view) const = 0;

  [[nodiscard]] virtual WebContexts& web_contexts() = 0;
  [[nodiscard]] virtual Desktop& desktop() = 0;
  [[nodiscard]] virtual const std::string& product_name() const = 0;
  // The keys a window hands to the listener before its page sees them.
  [[nodiscard]] virtual const std::vector<KeyCombo>& window_keys() const = 0;

  // Every window of the app's own, before it is first shown: the desktop reads the hints as the
  // window maps.
  virtual void prepare_window(GtkWindow* window) const = 0;
  virtual CloseResponse close_requested(GtkWindowImpl& window) = 0;
  // `window` is gone; it may be released inside the call.
  virtual void window_destroyed(GtkWindowImpl& window) = 0;
  // A window's web view finished loading a page.
  virtual void page_loaded() = 0;
  virtual void exit(int status) = 0;
};

}  // namespace vimo::shell::gtk
