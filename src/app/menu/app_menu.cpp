/*
 * Builds the menu bar from rows of data and carries out the program's own items when they are
 * chosen. build_app_menu asks app_menu_table for the bar; that function collects the rows of one
 * submenu after another, and submenu() turns them into shell items, reading accelerators with
 * parse_shortcut. The first failure keeps later submenus from being added and becomes the result.
 * Chosen items come back to handle_menu_event by id, so an id must be spelled alike in the table
 * and in the handler. Standard rows carry a StandardItem and an empty id, and the handler has no
 * branch for them.
 */
#include "app/menu/app_menu.h"

#include <utility>

#include "app/menu/shortcut_parser.h"
#include "app/window/page_url.h"
#include "app/window/windows.h"

namespace vimo {

namespace {

using shell::MenuItem;
using shell::StandardItem;

// A row of the table before its accelerator is read.
struct Row {
  MenuItem::Kind kind;
  std::string id;
  std::string text;
  // A view, not a copy: it must point at text that outlives the row, as the string literals below
  // do. The id and text are owned because some are put together at run time. Empty means no
  // accelerator.
  std::string_view accelerator;
  StandardItem standard = StandardItem::About;
  bool enabled = true;
  // One of a browser window's keys, which disabled_web_shortcuts leaves to the page.
  bool browser_key = false;
};

Row action(std::string id, std::string text, std::string_view accelerator = {}) {
  return {MenuItem::Kind::Action, std::move(id), std::move(text), accelerator};
}
Row standard(StandardItem item, std::string text = {}) {
  return {MenuItem::Kind::Standard, {}, std::move(text), {}, item};
}
Row separator() {
  return {MenuItem::Kind::Separator, {}, {}, {}};
}
// Takes and returns a whole row, so it can wrap either action() or standard() inside an
// initializer list.
Row browser_key(Row row) {
  row.browser_key = true;
  return row;
}

// Stops at the first accelerator that cannot be read and names the item in the error, so a table
// mistake can be found from the message. Callers that leave out web_keys get every key enabled.
Result<shell::Submenu> submenu(std::string title, const std::vector<Row>& rows,
                               bool web_keys = true) {
  shell::Submenu menu;
  menu.title = std::move(title);
  for (const Row& row : rows) {
    MenuItem item;
    item.kind = row.kind;
    item.id = row.id;
    item.text = row.text;
    item.standard = row.standard;
    item.enabled = row.enabled;
    // With web_keys false, Reload keeps its accelerator but gets key_enabled false, while Find,
    // which is not marked as a browser key, stays enabled.
    item.key_enabled = web_keys || !row.browser_key;
    // The parser treats empty text as an error, so rows without an accelerator must not reach it.
    if (!row.accelerator.empty()) {
      auto combo = parse_shortcut(row.accelerator);
      if (!combo) return fail("menu item " + item.id + ": " + combo.error());
      item.accelerator = std::move(*combo);
    }
    menu.items.push_back(std::move(item));
  }
  return menu;
}

// Runs `act` on the focused window, if there is one.
template <typename Act>
void on_focused(MenuActions& actions, Act act) {
  // The control is a std::function that may be unset, and calling an empty one would throw. The
  // shared pointer below keeps the window alive while `act` runs; `act` itself gets a plain
  // reference and must not keep it.
  if (!actions.controls.focused_window) return;
  if (auto window = actions.controls.focused_window(); window && !window->is_closed()) act(*window);
}

void evaluate(MenuActions& actions, const std::string& script) {
  on_focused(actions, [&](shell::Window& window) { window.webview().evaluate_script(script); });
}

// Does not go through on_focused because page_url is given the shared pointer, not a reference.
// Without an address the clipboard keeps its content.
void copy_url(MenuActions& actions) {
  if (!actions.controls.focused_window) return;
  auto window = actions.controls.focused_window();
  if (!window) return;
  if (auto address = page_url(actions.controls.app, window)) {
    actions.controls.clipboard.set_text(*address);
  }
}

void clear_cache_restart(MenuActions& actions) {
  shell::App& app = actions.controls.app;
  on_focused(actions, [&app](shell::Window& window) {
    // The app outlives the engine's answer: it ends only through restart() or the event loop.
    window.webview().clear_browsing_data([&app](const Status& cleared) {
      // Restarts only after the engine reports success; if clearing fails, the app simply goes on
      // running.
      if (cleared) app.restart();
    });
  });
}

}  // namespace

Result<shell::MenuBar> app_menu_table(const MenuOptions& options) {
  shell::MenuBar bar;
  // Appends a finished submenu to the bar or hands its error on. The results land in `added`,
  // which every later step tests before it adds anything, so the order of the calls is the order
  // on screen.
  auto add = [&bar](Result<shell::Submenu> menu) -> Status {
    if (!menu) return fail(menu.error());
    bar.submenus.push_back(std::move(*menu));
    return {};
  };

  const bool keys = options.web_keys;
  // Services and Hide Others have no meaning on this desktop; the separators around Services
  // fold into one.
  Status added = add(submenu(
      "Vimo",
      {standard(StandardItem::About, "Vimo"), separator(), standard(StandardItem::HideAll),
       standard(StandardItem::ShowAll), separator(), browser_key(standard(StandardItem::Quit))},
      keys));

  // New Window brings its own separator, so without multi-window the menu starts directly with
  // Close Window and not with a stray line.
  std::vector<Row> file;
  if (options.multi_window) {
    file.push_back(action("new_window", "New Window", "CmdOrCtrl+N"));
    file.push_back(separator());
  }
  file.push_back(browser_key(standard(StandardItem::CloseWindow)));
  file.push_back(separator());
  file.push_back(
      action("clear_cache_restart", "Clear Cache & Restart", "CmdOrCtrl+Shift+Backspace"));
  if (added) added = add(submenu("File", file, keys));

  std::vector<Row> edit = {
      standard(StandardItem::Undo),
      standard(StandardItem::Redo),
      separator(),
      standard(StandardItem::Cut),
      standard(StandardItem::Copy),
      standard(StandardItem::Paste),
      action("paste_and_match_style", "Paste and Match Style", "CmdOrCtrl+Shift+Option+V"),
      standard(StandardItem::SelectAll),
      separator(),
  };
  // The find group ends with a separator of its own. When it is left out, the separator that
  // closes the base list still divides Select All from Copy URL.
  if (options.find_enabled) {
    edit.push_back(action("find", "Find", "CmdOrCtrl+F"));
    edit.push_back(action("find_next", "Find Next", "CmdOrCtrl+G"));
    edit.push_back(action("find_previous", "Find Previous", "CmdOrCtrl+Shift+G"));
    edit.push_back(separator());
  }
  edit.push_back(browser_key(action("copy_url", "Copy URL", "CmdOrCtrl+L")));
  if (added) added = add(submenu("Edit", edit, keys));

  Row devtools = action("toggle_devtools", "Toggle Developer Tools", "CmdOrCtrl+Option+I");
  devtools.enabled = false;
  if (added) {
    added =
        add(submenu("View",
                    {browser_key(action("reload", "Reload", "CmdOrCtrl+R")), separator(),
                     browser_key(action("zoom_in", "Zoom In", "CmdOrCtrl+=")),
                     browser_key(action("zoom_out", "Zoom Out", "CmdOrCtrl+-")),
                     browser_key(action("zoom_reset", "Actual Size", "CmdOrCtrl+0")), separator(),
                     browser_key(standard(StandardItem::FullScreen)), separator(), devtools},
                    keys));
  }
  if (added) {
    added = add(submenu("Navigation",
                        {browser_key(action("go_back", "Back", "CmdOrCtrl+[")),
                         browser_key(action("go_forward", "Forward", "CmdOrCtrl+]")),
                         browser_key(action("go_home", "Go Home", "CmdOrCtrl+Shift+H"))},
                        keys));
  }

  // The extension's id travels inside the item id: an extension "abc" becomes
  // "extension_settings:abc", and handle_menu_event cuts the prefix off again.
  std::vector<Row> extensions;
  for (const auto& extension : options.extensions) {
    if (extension.has_page) {
      extensions.push_back(
          action(std::string(kExtensionSettingsPrefix) + extension.id, extension.name));
    }
  }
  // With no settings page to offer, the whole submenu is left out instead of standing empty.
  if (added && !extensions.empty()) added = add(submenu("Extensions", extensions));

  if (added) {
    added = add(submenu("Window",
                        {standard(StandardItem::Minimize), standard(StandardItem::Maximize),
                         separator(), action("always_on_top", "Toggle Always on Top"), separator(),
                         browser_key(standard(StandardItem::CloseWindow))},
                        keys));
  }
  // This test must come before back(): only when every step succeeded is the last submenu the
  // Window one, which is to be marked. For the same reason Help is appended afterwards, and a new
  // submenu placed between Window and this point would receive the mark instead.
  if (!added) return fail(added.error());
  bar.submenus.back().windows_menu = true;

  const std::string help_text = "Built with Vimo V" + std::string(kToolVersion);
  if (auto help = submenu("Help", {action("vimo_github_link", help_text)}); help) {
    bar.submenus.push_back(std::move(*help));
  } else {
    return fail(help.error());
  }
  return bar;
}

void handle_menu_event(MenuActions& actions, const std::string& id) {
  // Tested before the fixed ids and always returns, so an extension called "reload" opens its
  // settings and never reloads the page. If no opener is set, the event is dropped.
  if (id.starts_with(kExtensionSettingsPrefix)) {
    if (actions.open_extension_settings) {
      actions.open_extension_settings(id.substr(kExtensionSettingsPrefix.size()));
    }
    return;
  }
  if (id == "new_window") {
    if (actions.controls.open_additional_window) actions.controls.open_additional_window();
  } else if (id == "vimo_github_link") {
    // The result is discarded on purpose with the cast: a desktop that cannot open the address
    // leaves nothing to undo here.
    if (!actions.project_url.empty()) (void)actions.controls.desktop.open_url(actions.project_url);
  } else if (id == "reload") {
    on_focused(actions, [](shell::Window& window) { reload_webview(window); });
  } else if (id == "zoom_in") {
    // The zoom items only call functions by name in the page's script; the zoom level is not kept
    // on this side.
    evaluate(actions, "zoomIn()");
  } else if (id == "zoom_out") {
    evaluate(actions, "zoomOut()");
  } else if (id == "zoom_reset") {
    evaluate(actions, "setZoom('100%')");
  } else if (id == "go_back") {
    on_focused(actions,
               [](shell::Window& window) { history_step(window, shell::HistoryDirection::Back); });
  } else if (id == "go_forward") {
    on_focused(actions, [](shell::Window& window) {
      history_step(window, shell::HistoryDirection::Forward);
    });
  } else if (id == "go_home") {
    on_focused(actions,
               [&actions](shell::Window& window) { navigate_home(actions.window_state, window); });
  } else if (id == "copy_url") {
    copy_url(actions);
  } else if (id == "paste_and_match_style") {
    evaluate(actions, "triggerPasteAsPlainText()");
  } else if (id == "find") {
    // The "?." makes the call do nothing in a page where window.vimoFind is not defined, where a
    // plain call would raise a script error.
    evaluate(actions, "window.vimoFind?.open()");
  } else if (id == "find_next") {
    evaluate(actions, "window.vimoFind?.next()");
  } else if (id == "find_previous") {
    evaluate(actions, "window.vimoFind?.previous()");
  } else if (id == "clear_cache_restart") {
    clear_cache_restart(actions);
  } else if (id == "always_on_top") {
    // Reads the window's present state at each choice, so no separate flag can drift away from it.
    on_focused(actions,
               [](shell::Window& window) { window.set_always_on_top(!window.is_always_on_top()); });
  }
}

Status build_app_menu(shell::AppMenu& menu, const MenuOptions& options, MenuActions& actions) {
  auto table = app_menu_table(options);
  // The table is finished before the menu is touched, so a bad accelerator leaves an installed
  // menu in place.
  if (!table) return fail(table.error());
  return menu.set_application_menu(
      std::move(*table), [&actions](const std::string& id) { handle_menu_event(actions, id); });
}

}  // namespace vimo
