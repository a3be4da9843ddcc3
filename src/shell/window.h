#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/chrome.h"
#include "shell/dialog.h"
#include "shell/extensions.h"
#include "shell/types.h"
#include "shell/webview.h"

namespace vimo::shell {

class Window;

// The engine's half-made web view for a page's window.open or target=_blank request. Only the
// shell can look inside; the app hands it back through WindowSpec::popup so that the new
// window's web view is the one the engine related to its opener (window.opener keeps working).
class PopupOpener {
 public:
  virtual ~PopupOpener() = default;
};

// What a page asked for when it requested a new window.
struct NewWindowRequest {
  std::string url;
  std::optional<Size> requested_size;
  std::optional<Position> requested_position;
  std::shared_ptr<PopupOpener> opener;
};

// Answers a new-window request: the window whose web view becomes the page's new window, or
// null to refuse it.
using NewWindowHook = std::function<std::shared_ptr<Window>(const NewWindowRequest&)>;
using TitleChangedHook = std::function<void(Window&, const std::string& title)>;

// Everything a window is built with. Hooks are called on the main thread.
struct WindowSpec {
  std::string label;
  // Loaded once the window is built; ignored for popups, whose page the engine loads itself.
  std::string url;
  std::string title;
  bool visible = false;
  std::optional<std::string> user_agent;
  bool resizable = true;
  bool maximized = false;
  std::optional<Size> inner_size;
  std::optional<Size> min_inner_size;
  std::optional<Position> position;
  bool always_on_top = false;
  bool incognito = false;
  bool focused = false;
  TitleBarStyle title_bar = TitleBarStyle::Visible;
  Theme theme = Theme::System;
  // Extra engine switches; the shell maps those it knows to engine settings.
  std::vector<std::string> browser_arguments;
  std::optional<Rgba> background_color;
  // Ignored for popups: WebKitGTK runs the opener's scripts in a web view related to it.
  std::vector<UserScript> user_scripts;
  std::shared_ptr<PopupOpener> popup;
  NewWindowHook on_new_window;
  TitleChangedHook on_title_changed;
  WindowChrome chrome;
  // The passkey channel in the top frame, whose messages go to the listener's
  // on_passkey_message (a popup is served by its opener's channel).
  bool passkeys = false;
};

// One native window with its web view. Main thread only. A closed window stays a valid object:
// its operations do nothing and its queries answer false. Always held by a shared_ptr, so that
// work for later can hold it weakly (weak_from_this()).
class Window : public std::enable_shared_from_this<Window>, public ExtensionEndpoint {
 public:
  ~Window() override = default;

  [[nodiscard]] virtual const std::string& label() const = 0;
  [[nodiscard]] virtual WebView& webview() = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void set_fullscreen(bool fullscreen) = 0;
  virtual void set_always_on_top(bool on_top) = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_theme(Theme theme) = 0;
  virtual void set_background_color(Rgba color) = 0;
  // A size or a position beyond the monitor's work area is brought back within it: the window
  // stays wholly on a monitor.
  virtual void set_inner_size(Size size) = 0;
  virtual void set_min_inner_size(std::optional<Size> size) = 0;
  virtual void set_position(Position position) = 0;
  virtual void set_resizable(bool resizable) = 0;
  // Asks to close as the user would: the close-request hook may prevent it.
  virtual void close() = 0;
  // Shows a dialog modal to this window; none when the window cannot show one (closed), and
  // then `done` is never called.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): the overrides keep them.
  virtual std::shared_ptr<Dialog> show_dialog(DialogTexts texts, DialogDone done) {
    (void)texts;
    (void)done;
    return nullptr;
  }
  // Runs an extension's script or style sheet in the window's page; `done` gets a JSON array of
  // the script's value in each frame it ran in (null for a style sheet), or the error that kept
  // it from running. Never synchronously. A shell without extensions refuses.
  // NOLINTBEGIN(performance-unnecessary-value-param): the overrides keep them.
  virtual void run_extension_script(ExtensionScriptSpec spec,
                                    std::function<void(Result<std::string>)> done) {
    (void)spec;
    done(fail(std::string("This window runs no extension scripts")));
  }
  // NOLINTEND(performance-unnecessary-value-param)
  // Lets the user move the window with the mouse button that is down in it now, as if its title
  // bar had been grabbed. Fails when no button is down.
  virtual Status start_dragging() = 0;

  [[nodiscard]] virtual std::string title() const = 0;
  [[nodiscard]] virtual bool is_visible() const = 0;
  [[nodiscard]] virtual bool is_focused() const = 0;
  [[nodiscard]] virtual bool is_minimized() const = 0;
  [[nodiscard]] virtual bool is_maximized() const = 0;
  [[nodiscard]] virtual bool is_fullscreen() const = 0;
  [[nodiscard]] virtual bool is_always_on_top() const = 0;
  [[nodiscard]] virtual bool is_resizable() const = 0;
  [[nodiscard]] virtual bool is_closed() const = 0;
  [[nodiscard]] virtual Size inner_size() const = 0;
  [[nodiscard]] virtual Position position() const = 0;
  // The variant the window is drawn in: Light or Dark, never System.
  [[nodiscard]] virtual Theme effective_theme() const = 0;
};

}  // namespace vimo::shell
