#pragma once

// The application menu as data, and the port that installs it in every window.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/key_combo.h"

namespace vimo::shell {

// Items whose text and behaviour belong to the shell. They act on the window whose menu or
// accelerator was used, or on the whole application; they never reach the app's handler.
enum class StandardItem {
  About,        // the about dialog, with the item's text as the program name
  HideAll,      // hides every window
  ShowAll,      // shows every window
  Quit,         // ends the application the way a quit command does, window state saved
  CloseWindow,  // asks the window to close, as its close button does
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,  // the web view's editing commands
  FullScreen,
  Minimize,
  Maximize,
};

// The key the shell gives a standard item wherever the menu is installed, or none. The app keeps
// these keys from extension commands, editing ones included, which pages rely on.
std::optional<KeyCombo> standard_item_key(StandardItem item);

struct MenuItem {
  enum class Kind { Action, Standard, Separator };

  Kind kind = Kind::Action;
  std::string id;    // Action: what the handler gets
  std::string text;  // Action, About
  std::optional<KeyCombo> accelerator;
  bool enabled = true;
  // False: the item's key (its accelerator, or a standard item's own) is neither shown nor bound;
  // the item can still be chosen.
  bool key_enabled = true;
  StandardItem standard = StandardItem::About;

  bool operator==(const MenuItem&) const = default;
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
  // The submenu where the system would list the open windows.
  bool windows_menu = false;
};

struct MenuBar {
  std::vector<Submenu> submenus;
};

// Installs the application menu: every window, open or opened later, gets it, and its
// accelerators work whether or not the menu is on screen. Main thread only.
class AppMenu {
 public:
  using EventHandler = std::function<void(const std::string& id)>;

  virtual ~AppMenu() = default;
  // Replaces the menu of every window. `on_event` gets the id of each chosen Action item.
  virtual Status set_application_menu(MenuBar menu, EventHandler on_event) = 0;
};

// The system clipboard. Main thread only.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The text stays on the clipboard after the process ends where the desktop keeps clipboards.
  virtual void set_text(const std::string& text) = 0;
};

}  // namespace vimo::shell
