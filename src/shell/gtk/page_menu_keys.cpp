#include "shell/gtk/page_menu_keys.h"

#include <memory>
#include <utility>

#include "shell/gtk/keys.h"
#include "shell/gtk/window_host.h"

namespace vimo::shell::gtk {

namespace {

// What the signal handlers need; owned by the connections' closures.
struct Hooks {
  WindowHost* host;
  std::string label;
};

void free_hooks(gpointer data, GClosure*) {
  delete static_cast<Hooks*>(data);
}

struct Chosen {
  WindowHost* host;
  std::string label;
  std::string id;
  ContextMenuTarget target;
};

void free_chosen(gpointer data, GClosure*) {
  delete static_cast<Chosen*>(data);
}

void on_entry_activated(GSimpleAction*, GVariant*, Chosen* chosen) {
  auto window = chosen->host->window(chosen->label);
  ExtensionListener* listener = chosen->host->extension_listener();
  if (!window || !listener) return;
  // The listener may change the menu's state; the entry's own data stays with the action.
  const Chosen copy = *chosen;
  listener->on_context_menu_chosen(*window, copy.id, copy.target);
}

WebKitContextMenuItem* make_item(WindowHost& host, const std::string& label,
                                 const ContextMenuEntry& entry, const ContextMenuTarget& target) {
  if (entry.kind == ContextMenuEntry::Kind::Separator) {
    return webkit_context_menu_item_new_separator();
  }
  if (!entry.children.empty()) {
    WebKitContextMenu* submenu = webkit_context_menu_new();
    for (const ContextMenuEntry& child : entry.children)
      webkit_context_menu_append(submenu, make_item(host, label, child, target));
    return webkit_context_menu_item_new_with_submenu(entry.title.c_str(), submenu);
  }
  const std::string name = "vimo-extension-entry-" + entry.id;
  GSimpleAction* action =
      entry.kind == ContextMenuEntry::Kind::Normal
          ? g_simple_action_new(name.c_str(), nullptr)
          // A boolean state makes a check item.
          : g_simple_action_new_stateful(name.c_str(), nullptr,
                                         g_variant_new_boolean(entry.checked ? TRUE : FALSE));
  g_simple_action_set_enabled(action, entry.enabled ? TRUE : FALSE);
  g_signal_connect_data(action, "activate", G_CALLBACK(on_entry_activated),
                        new Chosen{&host, label, entry.id, target}, free_chosen, GConnectFlags{});
  WebKitContextMenuItem* item =
      webkit_context_menu_item_new_from_gaction(G_ACTION(action), entry.title.c_str(), nullptr);
  g_object_unref(action);
  return item;
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, Hooks* hooks) {
  auto window = hooks->host->window(hooks->label);
  ExtensionListener* listener = hooks->host->extension_listener();
  if (!window || !listener) return FALSE;
  ContextMenuTarget target;
  const gchar* page = webkit_web_view_get_uri(view);
  target.page_url = page ? page : "";
  target.frame_url = target.page_url;
  // The selection and the frame's address and number come from the web-process module, which
  // reads them where the pointer was.
  if (GVariant* data = webkit_context_menu_get_user_data(menu);
      data && g_variant_is_of_type(data, G_VARIANT_TYPE("(sst)"))) {
    const gchar* selection = nullptr;
    const gchar* frame = nullptr;
    guint64 frame_id = 0;
    g_variant_get(data, "(&s&st)", &selection, &frame, &frame_id);
    target.selection_text = selection;
    if (*frame) target.frame_url = frame;
    target.frame_id = frame_id;
  }
  if (webkit_hit_test_result_context_is_link(hit)) {
    const gchar* link = webkit_hit_test_result_get_link_uri(hit);
    target.link_url = link ? link : "";
  }
  if (webkit_hit_test_result_context_is_image(hit)) {
    const gchar* image = webkit_hit_test_result_get_image_uri(hit);
    target.src_url = image ? image : "";
    target.media = ContextMenuTarget::Media::Image;
  } else if (webkit_hit_test_result_context_is_media(hit)) {
    const gchar* media = webkit_hit_test_result_get_media_uri(hit);
    target.src_url = media ? media : "";
    target.media = ContextMenuTarget::Media::Video;
  }
  target.editable = webkit_hit_test_result_context_is_editable(hit) != FALSE;
  std::vector<ContextMenuEntry> entries = listener->on_context_menu(*window, target);
  if (entries.empty()) return FALSE;
  webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
  for (const ContextMenuEntry& entry : entries)
    webkit_context_menu_append(menu, make_item(*hooks->host, hooks->label, entry, target));
  return FALSE;
}

// Whether the pressed key is `combo`: the key as it is without Shift, and exactly the modifiers.
bool is_combo(const GdkEventKey* event, guint base, const KeyCombo& combo) {
  const GdkModifierType mask = gtk_accelerator_get_default_mod_mask();
  const guint wanted_mods = gdk_modifiers_for(combo.modifiers) & mask;
  return (event->state & mask) == wanted_mods &&
         gdk_keyval_to_lower(base) == gdk_keyval_to_lower(keyval_for(combo));
}

// GTK's own order runs the window's accelerators before the focused widget sees the key, which
// would take Control+W or Control+F from a web terminal or an editor with its own find. The page
// goes first instead: the web view takes every key for the web process and, once the page has
// left one unhandled, emits the same event again, which then passes the web view and reaches the
// accelerators; so the menu's keys act once on a page that ignores them. Last come the window's
// key bindings, as in GTK's own handler.
gboolean page_first(GtkWidget* widget, GdkEventKey* event) {
  GtkWindow* window = GTK_WINDOW(widget);
  if (!gtk_window_propagate_key_event(window, event) && !gtk_window_activate_key(window, event)) {
    gtk_bindings_activate_event(G_OBJECT(widget), event);
  }
  // Always stop here: GTK's handler after this one would offer the key to the page again.
  return TRUE;
}

gboolean on_key(GtkWidget* widget, GdkEventKey* event, Hooks* hooks) {
  const std::vector<KeyCombo>& keys = hooks->host->window_keys();
  if (keys.empty()) return page_first(widget, event);
  guint base = event->keyval;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, GdkModifierType{},
                                      event->group, &base, nullptr, nullptr, nullptr);
  for (const KeyCombo& combo : keys) {
    if (!is_combo(event, base, combo)) continue;
    auto window = hooks->host->window(hooks->label);
    ExtensionListener* listener = hooks->host->extension_listener();
    if (!window || !listener) return FALSE;
    // A copy: the handler may change the extension's keys, and with them the list `combo` is in.
    const KeyCombo pressed = combo;  // NOLINT(performance-unnecessary-copy-initialization)
    listener->on_window_key(*window, pressed);
    return TRUE;
  }
  return page_first(widget, event);
}

}  // namespace

std::vector<SignalConnection> connect_page_menu_and_keys(WindowHost& host, const std::string& label,
                                                         GtkWindow* window, WebKitWebView* view) {
  std::vector<SignalConnection> out;
  out.emplace_back(view,
                   g_signal_connect_data(view, "context-menu", G_CALLBACK(on_context_menu),
                                         new Hooks{&host, label}, free_hooks, GConnectFlags{}));
  out.emplace_back(window,
                   g_signal_connect_data(window, "key-press-event", G_CALLBACK(on_key),
                                         new Hooks{&host, label}, free_hooks, GConnectFlags{}));
  return out;
}

}  // namespace vimo::shell::gtk
