#pragma once

// Workarounds for the GTK 3 and WebKitGTK versions we build on. Each says why it exists and when
// it can go.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/glib_ptr.h"
#include "shell/types.h"

namespace vimo::shell::gtk::compat {

// GTK 3.24.38 forgets a title set before gtk_window_set_titlebar() and shows the program name;
// set the title again after installing a header bar. Remove when GTK 3 is no longer built on.
void set_title_after_titlebar(GtkWindow* window, const char* title);

// Turns on the engine feature `identifier`: WebKitGTK 2.50 gives several features (WebGPU, reading
// the clipboard outside a click) no setter of their own, only a name in the feature list. An
// unknown name changes nothing. Remove the callers' uses as setters appear.
void enable_feature(WebKitSettings* settings, std::string_view identifier);

// Engine switches given as browser command-line arguments by other engines, mapped to the
// WebKitGTK settings that exist. "--enable-unsafe-webgpu" turns on the WebGPU feature;
// "--enable-features=SharedArrayBuffer" has no switch in WebKitGTK 2.50 (SharedArrayBuffer is
// offered to cross-origin isolated pages only), so it changes nothing. Unknown arguments are
// ignored. Revisit when WebKitGTK offers a SharedArrayBuffer setting.
void apply_browser_arguments(WebKitSettings* settings, const std::vector<std::string>& arguments);

// Without a GPU the engine composites in software (llvmpipe): that costs 64-96 MiB and a fifth
// to a half of the start-up time, for effects a wrapped site rarely needs. So where no render
// node exists (/dev/dri/renderD*), pages are painted without compositing; with one, the engine
// keeps its own default. Remove when the engine's software path is as cheap as painting.
void apply_rendering_policy(WebKitSettings* settings);

// The per-view setting above leaves the engine's process-wide compositing support on: the first
// web view still has GDK make a GLX context in the UI process, to learn whether composited
// frames could be shown, and on Mesa's software rasteriser that starts its threads and compiler
// (some 100 ms of every start, for frames that never come). The engine's environment switch
// WEBKIT_DISABLE_COMPOSITING_MODE skips it; the UI process reads it as the engine first sets up,
// and the web processes inherit it. So the app sets it itself where it paints without compositing
// anyway: no render node below `dri`, and the user has not set the switch (`user_value`, null
// when unset; a value of the user's stays as it is, and so does the per-view setting).
[[nodiscard]] bool sets_compositing_switch(const std::filesystem::path& dri,
                                           const char* user_value);

// Sets the switch where sets_compositing_switch() says so. Call once, before the engine's first
// use and before other threads run (setenv is not safe beside a reader).
void choose_rendering_path();

// Programs the app starts get the user's environment, without the switch the app set for its own
// engine: another WebKit program started from here would otherwise paint without compositing.
void keep_own_switch_from(GAppLaunchContext* context);
[[nodiscard]] GStrv environment_for_children();

struct PopupGeometry {
  std::optional<Size> size;
  std::optional<Position> position;
};

// What a page's window.open named of its new window's size and position. WebKitWindowProperties
// does not tell named features apart: right after `create` the engine copies the features the
// page named over an empty rectangle, and later replaces the rectangle with the new window's
// frame (a 100x100 minimum for a link, the opener's frame for every part a window.open left out).
// So what the rectangle holds before the engine's next message is what the page asked for; a
// position of 0 cannot be told from none. Made in `create` for the view it returns. Remove when
// WebKitWindowProperties says which features the page gave.
class PopupFeatureWatch {
 public:
  explicit PopupFeatureWatch(WebKitWebView* popup);
  ~PopupFeatureWatch();
  PopupFeatureWatch(const PopupFeatureWatch&) = delete;
  PopupFeatureWatch& operator=(const PopupFeatureWatch&) = delete;

  [[nodiscard]] const PopupGeometry& requested() const { return m_requested; }

 private:
  static void on_geometry(WebKitWindowProperties* properties, GParamSpec*, PopupFeatureWatch* self);
  static gboolean on_settled(gpointer self);

  PopupGeometry m_requested;
  gulong m_handler = 0;
  GObjectPtr<WebKitWindowProperties> m_properties;
  guint m_settle = 0;
};

}  // namespace vimo::shell::gtk::compat
