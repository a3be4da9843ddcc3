/*
 * Builds the application menu into the app's windows and carries out what its rows ask for.
 * Attaching turns the stored menu description into GTK widgets and an accelerator group, and
 * records both on the native window so that a later menu can take them out again. A click, a
 * window accelerator and a key pressed in an open drop-down end in the same activation step, which
 * posts to the executor. From there an app item goes to the handler, while a standard item acts on
 * the app or on the window found by its label. Clipboard text is also set here and can be stored
 * to outlast the app.
 */
#include "shell/gtk/gtk_menu.h"

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "shell/gtk/gtk_window.h"
#include "shell/gtk/keys.h"
#include "shell/gtk/page_menu_keys.h"
#include "shell/gtk/window_host.h"

namespace vimo::shell::gtk {

namespace {

// The name under which attach keeps the Installed record on the GtkWindow, and by which menu_key
// finds it.
constexpr const char* kInstalledKey = "vimo-app-menu";

// The shell's own items: their text, and whether their key (standard_item_key) is bound. A key
// that is only shown stays with the web view, which performs the same editing command itself and
// decides with the page whether to.
struct StandardInfo {
  StandardItem item;
  const char* text;
  bool bound;
};

// An item without a row in the table gets the first entry, so the reference is valid for any
// value. The table is static, so the reference stays good after the call.
const StandardInfo& standard_info(StandardItem item) {
  static const StandardInfo kTable[] = {
      {StandardItem::About, "About", false},
      {StandardItem::HideAll, "Hide", false},
      {StandardItem::ShowAll, "Show All", false},
      {StandardItem::Quit, "Quit", true},
      {StandardItem::CloseWindow, "Close Window", true},
      {StandardItem::Undo, "Undo", false},
      {StandardItem::Redo, "Redo", false},
      {StandardItem::Cut, "Cut", false},
      {StandardItem::Copy, "Copy", false},
      {StandardItem::Paste, "Paste", false},
      {StandardItem::SelectAll, "Select All", false},
      {StandardItem::FullScreen, "Full Screen", true},
      {StandardItem::Minimize, "Minimize", true},
      {StandardItem::Maximize, "Maximize", false},
  };
  for (const auto& info : kTable) {
    if (info.item == item) return info;
  }
  return kTable[0];
}

// What a window's menu added to it, removed when another menu replaces it. Freed with the window.
struct Installed {
  GtkWidget* widget = nullptr;  // the menu bar or the menu button; none in a page's window
  // This is the reference gtk_accel_group_new returned, released in free_installed. The widget
  // belongs to its container and is not released there.
  GtkAccelGroup* group = nullptr;
  std::vector<KeyCombo> keys;  // those bound in `group`
};

// As the destroy notify of the window's data, this also runs when the entry is cleared or
// replaced.
void free_installed(gpointer data) {
  auto* installed = static_cast<Installed*>(data);
  g_object_unref(installed->group);
  delete installed;
}

// The result points into the window's Installed record, so it is good only until that menu is
// replaced. Null means that the window has no menu or that the menu does not bind the key; a key
// merely shown beside a row is not in the list.
const KeyCombo* menu_key(GtkWindow* window, const GdkEventKey* event) {
  const auto* installed =
      static_cast<const Installed*>(g_object_get_data(G_OBJECT(window), kInstalledKey));
  if (!installed) return nullptr;
  for (const KeyCombo& key : installed->keys) {
    if (key_event_is(event, key)) return &key;
  }
  return nullptr;
}

// An open drop-down takes the keyboard, so the window's accelerators do not see the keys; the
// menu's keys act all the same, once per press, and close the drop-down first.
struct DropDown {
  GtkWindow* window;
  GtkWidget* shell;  // the menu bar, or the header bar's menu
};

// Presses and releases are recorded even for keys the menu does not bind, so that a held key is
// known as a repeat. Holding the Quit key gives one press with repeat false, which acts, then
// presses with repeat true, which are swallowed. Unbound keys return FALSE, so GTK still handles
// its own menu navigation.
gboolean on_drop_down_key(GtkWidget*, GdkEventKey* event, DropDown* drop_down) {
  KeyPresses& presses = key_presses_of(drop_down->window);
  if (event->type == GDK_KEY_RELEASE) {
    presses.released(event->hardware_keycode, event->time);
    return FALSE;
  }
  const bool repeat = presses.pressed(event->hardware_keycode, event->time).repeat;
  const KeyCombo* key = menu_key(drop_down->window, event);
  if (!key) return FALSE;
  if (!repeat) {
    // Copied because key points into the Installed record, which the handlers run by the next two
    // calls should not have to keep alive.
    const KeyCombo pressed = *key;
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(drop_down->shell));
    gtk_accel_groups_activate(G_OBJECT(drop_down->window), keyval_for(pressed),
                              gdk_modifiers_for(pressed.modifiers));
  }
  return TRUE;
}

void free_drop_down(gpointer data, GClosure*) {
  delete static_cast<DropDown*>(data);
}

// Each connection gets a DropDown of its own because its closure deletes it; a shared one would be
// deleted twice. The outermost shell is passed along with the menu, so a key pressed in a submenu
// closes the whole tree.
void pass_menu_keys(GtkWidget* menu, GtkWindow* window, GtkWidget* shell) {
  for (const char* signal : {"key-press-event", "key-release-event"}) {
    g_signal_connect_data(menu, signal, G_CALLBACK(on_drop_down_key), new DropDown{window, shell},
                          free_drop_down, GConnectFlags{});
  }
}

}  // namespace

bool is_menu_key(GtkWindow* window, const GdkEventKey* event) {
  return menu_key(window, event) != nullptr;
}

// Carries the window's label instead of a pointer, so the window is looked up again when the
// action runs. The menu pointer is a plain one: the GtkAppMenu must outlive the rows and
// accelerators that refer to it.
struct GtkAppMenu::Target {
  GtkAppMenu* menu;
  std::string label;
  MenuItem item;

  static void on_activate(GtkMenuItem*, Target* target) {
    target->menu->activate(target->label, target->item);
  }
  static gboolean on_accel(GtkAccelGroup*, GObject*, guint, GdkModifierType, Target* target) {
    target->menu->activate(target->label, target->item);
    // TRUE tells GTK that the key was handled, so it goes no further.
    return TRUE;
  }
  static void free(gpointer data, GClosure*) { delete static_cast<Target*>(data); }
};

// The menu is stored before the loop because attach reads m_menu. Calling this again replaces the
// menu in the windows that already have one.
Status GtkAppMenu::set_application_menu(MenuBar menu, EventHandler on_event) {
  m_menu = std::move(menu);
  m_handler = std::move(on_event);
  for (const auto& window : m_host.windows()) {
    attach(static_cast<GtkWindowImpl&>(*window));
  }
  return {};
}

void GtkAppMenu::attach(GtkWindowImpl& window) {
  if (!m_menu) return;
  GtkWindow* native = window.native_window();
  // A menu installed earlier gives way to this one.
  if (auto* old = static_cast<Installed*>(g_object_get_data(G_OBJECT(native), kInstalledKey))) {
    gtk_window_remove_accel_group(native, old->group);
    if (old->widget) gtk_widget_destroy(old->widget);
    // Clearing the entry runs free_installed, which deletes old, so it has to follow the removal
    // of the group and the widget.
    g_object_set_data(G_OBJECT(native), kInstalledKey, nullptr);
  }

  auto* installed = new Installed;
  installed->group = gtk_accel_group_new();
  gtk_window_add_accel_group(native, installed->group);

  GtkWidget* titlebar = gtk_window_get_titlebar(native);
  const bool in_header_bar = titlebar && GTK_IS_HEADER_BAR(titlebar);
  GtkWidget* shell = in_header_bar ? gtk_menu_new() : gtk_menu_bar_new();
  pass_menu_keys(shell, native, shell);

  // A key bound twice (Close Window sits in File and in Window) acts once.
  std::set<std::pair<guint, unsigned>> bound;
  for (const auto& submenu : m_menu->submenus) {
    GtkWidget* title = gtk_menu_item_new_with_label(submenu.title.c_str());
    GtkWidget* items = gtk_menu_new();
    pass_menu_keys(items, native, shell);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), title);
    for (const auto& item : submenu.items) {
      if (item.kind == MenuItem::Kind::Separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(items), gtk_separator_menu_item_new());
        continue;
      }
      std::string text = item.text;
      std::optional<KeyCombo> key = item.accelerator;
      // An ordinary row that is disabled shows its key without binding it; for a standard row the
      // table's flag decides instead.
      bool bind = item.enabled;
      if (item.kind == MenuItem::Kind::Standard) {
        const StandardInfo& info = standard_info(item.standard);
        // For About, the item's text is the program name: "Foo" gives the row "About Foo", and the
        // dialog opened later shows "Foo".
        text = item.standard == StandardItem::About ? "About " + item.text : info.text;
        key = standard_item_key(item.standard);
        bind = info.bound;
      }
      // Without a key the row is neither labelled with one nor bound to one, but it can still be
      // clicked.
      if (!item.key_enabled) key.reset();
      GtkWidget* row = gtk_menu_item_new_with_label(text.c_str());
      gtk_widget_set_sensitive(row, item.enabled);
      gtk_menu_shell_append(GTK_MENU_SHELL(items), row);
      g_signal_connect_data(row, "activate", G_CALLBACK(&Target::on_activate),
                            new Target{this, window.label(), item}, &Target::free, GConnectFlags{});
      if (!key) continue;
      const guint keyval = keyval_for(*key);
      const GdkModifierType mods = gdk_modifiers_for(key->modifiers);
      if (keyval == GDK_KEY_VoidSymbol) continue;
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(row))), keyval, mods);
      // The label is already set, so an unbound key is still displayed. Testing bind first keeps
      // such keys out of the set, and a later row may yet bind the same combination. Of two
      // bindable rows with one key, the first emplace returns true and connects; the second
      // returns false and only shows the key.
      if (!bind || !bound.emplace(keyval, mods).second) continue;
      // The accelerator has its own Target, apart from the row's, since each closure frees the one
      // it holds.
      GClosure* closure = g_cclosure_new(G_CALLBACK(&Target::on_accel),
                                         new Target{this, window.label(), item}, &Target::free);
      gtk_accel_group_connect(installed->group, keyval, mods, GTK_ACCEL_VISIBLE, closure);
      installed->keys.push_back(*key);
    }
  }

  if (in_header_bar) {
    GtkWidget* button = gtk_menu_button_new();
    gtk_button_set_image(GTK_BUTTON(button),
                         gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
    gtk_widget_set_tooltip_text(button, "Menu");
    // On a GtkMenu, show_all shows the rows but not the menu itself, which waits for the button.
    gtk_widget_show_all(shell);
    gtk_menu_button_set_popup(GTK_MENU_BUTTON(button), shell);
    gtk_header_bar_pack_start(GTK_HEADER_BAR(titlebar), button);
    gtk_widget_show(button);
    installed->widget = button;
  } else if (window.opened_by_page()) {
    // The page named this window's size for its own content: a bar would take from it. The keys
    // work all the same.
    g_object_ref_sink(shell);
    // No container took the bar, so its floating reference was sunk first and is dropped after the
    // destroy. The accelerators hold Targets of their own and do not need the rows.
    gtk_widget_destroy(shell);
    g_object_unref(shell);
  } else {
    // A menu bar asks for the width of all its titles; a window the page asked to be narrower
    // keeps its size and shows what fits.
    GtkWidget* strip = gtk_scrolled_window_new(nullptr, nullptr);
    // EXTERNAL lets the strip be narrower than the bar without drawing a scrollbar, and NEVER
    // gives it the bar's full height. The natural width is passed on, so a window with room shows
    // all the titles.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(strip), GTK_POLICY_EXTERNAL,
                                   GTK_POLICY_NEVER);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(strip), TRUE);
    gtk_container_add(GTK_CONTAINER(strip), shell);
    // A window without a header bar must have a GtkBox as its child. The strip is packed into it
    // and then moved to position 0, above the rest.
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(native));
    gtk_box_pack_start(GTK_BOX(box), strip, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box), strip, 0);
    gtk_widget_show_all(strip);
    installed->widget = strip;
  }
  // From here the window owns the record, and menu_key can find the keys gathered above.
  g_object_set_data_full(G_OBJECT(native), kInstalledKey, installed, &free_installed);
}

// The task copies the label and the item, because the Target they come from may be freed before it
// runs.
void GtkAppMenu::activate(const std::string& label, const MenuItem& item) {
  // Acting later, outside the signal: an item may close the window whose menu emitted it.
  m_host.executor().post([this, label, item] {
    if (item.kind == MenuItem::Kind::Action) {
      if (m_handler) m_handler(item.id);
      return;
    }
    act_standard(label, item.standard, item.text);
  });
}

// Items that concern the whole app come first and return, as they need no window. The others act
// on the window with this label, which may have closed since the row was chosen; then nothing
// happens.
void GtkAppMenu::act_standard(const std::string& label, StandardItem item,
                              const std::string& text) {
  switch (item) {
    case StandardItem::Quit:
      m_host.exit(0);
      return;
    case StandardItem::HideAll:
      for (const auto& window : m_host.windows())
        window->hide();
      return;
    case StandardItem::ShowAll:
      for (const auto& window : m_host.windows()) {
        window->unminimize();
        window->show();
      }
      return;
    default:
      break;
  }
  auto window = std::static_pointer_cast<GtkWindowImpl>(m_host.window(label));
  if (!window) return;
  WebKitWebView* view = static_cast<GtkWebView&>(window->webview()).native();
  switch (item) {
    case StandardItem::About:
      gtk_show_about_dialog(window->native_window(), "program-name", text.c_str(), nullptr);
      break;
    case StandardItem::CloseWindow:
      window->close();
      break;
    case StandardItem::Undo:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case StandardItem::Redo:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO);
      break;
    case StandardItem::Cut:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
      break;
    case StandardItem::Copy:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
      break;
    case StandardItem::Paste:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case StandardItem::SelectAll:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case StandardItem::FullScreen:
      window->set_fullscreen(!window->is_fullscreen());
      break;
    case StandardItem::Minimize:
      window->minimize();
      break;
    case StandardItem::Maximize:
      if (window->is_maximized()) {
        window->unmaximize();
      } else {
        window->maximize();
      }
      break;
    default:
      break;
  }
}

void GtkClipboardText::set_text(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // GTK wants the length in bytes, which is what size() gives: "é" in UTF-8 counts as 2.
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  // Any target may be stored: the text is all we put there.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  m_owned = true;
}

// Does nothing until set_text has run, so an app that never copied anything has nothing to hand
// over.
void GtkClipboardText::store() {
  if (m_owned) gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

}  // namespace vimo::shell::gtk
