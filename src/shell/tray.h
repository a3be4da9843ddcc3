#pragma once

// The status-area icon with its small menu.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/types.h"

namespace vimo::shell {

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool operator==(const TrayMenuItem&) const = default;
};

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TraySpec {
  std::vector<TrayMenuItem> menu;
  std::optional<RgbaImage> icon;
  std::function<void(const std::string& id)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
  // Whether a tray host shows the icon now; called again whenever that changes (a panel that
  // starts late or restarts).
  std::function<void(bool shown)> on_host_changed;
};

// Main thread only; the handlers are called there.
class Tray {
 public:
  virtual ~Tray() = default;
  // Puts the icon up, replacing one that is up. Having no tray host yet is not an error: the
  // icon waits for one. Nor is having no session bus: the icon then never shows.
  virtual Status show(TraySpec spec) = 0;
  // Takes the icon down; nothing when there is none.
  virtual void remove() = 0;
  // Reads an image file (a relative path from the working folder).
  virtual Result<RgbaImage> load_image(const std::string& path) = 0;
};

}  // namespace vimo::shell
