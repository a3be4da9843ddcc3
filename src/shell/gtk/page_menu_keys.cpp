#include "shell/gtk/page_menu_keys.h"

#include <memory>
#include <utility>

#include "shell/gtk/gtk_menu.h"
#include "shell/gtk/keys.h"
#include "shell/gtk/window_host.h"

namespace vimo::shell::gtk {

namespace {

constexpr const char* kWindowKeysKey = "vimo-window-keys";

// What a window knows of the keys it passes on, kept with the window.
struct WindowKeys {
  KeyPresses presses;
  // The page's web process ended and no page has loaded since: a key given to it goes nowhere.
  bool page_gone = false;
  // Presses of the menu's keys given to the page whose answer has not come yet, oldest first.
  std::vector<GdkEvent*> awaiting;

  WindowKeys() = default;
  WindowKeys(const WindowKeys&) = delete;
  WindowKeys& operator=(const WindowKeys&) = delete;
  ~WindowKeys() {
    for (GdkEvent* event : awaiting)
      gdk_event_free(event);
  }
};

WindowKeys& window_keys_of(GtkWindow* window) {
  auto* keys = static_cast<WindowKeys*>(g_object_get_data(G_OBJECT(window), kWindowKeysKey));
  if (!keys) {
    keys = new WindowKeys;
    g_object_set_data_full(G_OBJECT(window), kWindowKeysKey, keys,
                           [](gpointer data) { delete static_cast<WindowKeys*>(data); });
  }
  return *keys;
}

// What the signal handlers need; owned by the connections' closures.
struct Hooks {
  WindowHost* host;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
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

// The menu acts on a press of one of its keys. Once per press: auto-repeat reaches the page and
// the window's key bindings only, and a press the menu acted on before the page answered is not
// acted on again when the answer comes.
bool menu_acts(GtkWindow* window, GdkEventKey* event, bool repeat, KeyPresses& presses) {
  if (repeat) return false;
  if (!is_menu_key(window, event)) return gtk_window_activate_key(window, event) != FALSE;
  if (presses.first_action(event->hardware_keycode, event->time)) {
    gtk_window_activate_key(window, event);
  }
  return true;
}

// The menu acts on the keys the page has not answered: the page has stopped answering, or is
// gone. A page that answers later finds the key acted on.
void act_on_awaiting(GtkWindow* window, WindowKeys& keys) {
  std::vector<GdkEvent*> awaiting = std::exchange(keys.awaiting, {});
  for (GdkEvent* event : awaiting) {
    if (keys.presses.first_action(event->key.hardware_keycode, event->key.time)) {
      gtk_window_activate_key(window, &event->key);
    }
    gdk_event_free(event);
  }
}

void forget_awaiting(WindowKeys& keys, guint16 keycode, guint32 time) {
  std::erase_if(keys.awaiting, [keycode, time](GdkEvent* event) {
    if (event->key.hardware_keycode != keycode || event->key.time != time) return false;
    gdk_event_free(event);
    return true;
  });
}

// What the page's answer to a menu key is looked for by: the engine gives the page its keys and
// scripts in order and answers in order, so the page has answered the key once this script's
// answer is back; a key it left alone came back to the window before.
struct Probe {
  GWeakRef window;
  guint16 keycode;
  guint32 time;
};

void on_probe_answered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  if (JSCValue* value =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    g_object_unref(value);
  }
  GtkWindow* window = GTK_WINDOW(g_weak_ref_get(&probe->window));
  g_weak_ref_clear(&probe->window);
  if (!window) return;
  forget_awaiting(window_keys_of(window), probe->keycode, probe->time);
  g_object_unref(window);
}

void await_page(Hooks* hooks, WindowKeys& keys, GdkEventKey* event) {
  keys.awaiting.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  auto* probe = new Probe{{}, event->hardware_keycode, event->time};
  g_weak_ref_init(&probe->window, hooks->window);
  webkit_web_view_evaluate_javascript(hooks->view, "0", -1, nullptr, nullptr, nullptr,
                                      &on_probe_answered, probe);
}

// GTK's own order runs the window's accelerators before the focused widget sees the key, which
// would take Control+W or Control+F from a web terminal or an editor with its own find. The page
// goes first instead: the web view takes every key for the web process and, once the page has
// left one unhandled, emits the same event again, which then passes the web view and reaches the
// accelerators; so the menu's keys act once on a page that ignores them. Last come the window's
// key bindings, as in GTK's own handler.
//
// A page that does not answer would hold the menu's keys back for good, closing and quitting
// too: the engine drops the keys of a page whose process has ended, and keeps those of a stopped
// one waiting. So a menu key meant for such a page acts at once, and one the page has not
// answered acts when the engine finds the page unresponsive (after a few seconds without an
// answer) or its process ends.
gboolean page_first(GtkWindow* window, GdkEventKey* event, KeyPresses::Press press, Hooks* hooks) {
  WindowKeys& keys = window_keys_of(window);
  bool to_page = false;
  if (press.again) {
    forget_awaiting(keys, event->hardware_keycode, event->time);
  } else if (!press.repeat && gtk_window_get_focus(window) == GTK_WIDGET(hooks->view) &&
             is_menu_key(window, event)) {
    if (keys.page_gone || !webkit_web_view_get_is_web_process_responsive(hooks->view)) {
      menu_acts(window, event, false, keys.presses);
      return TRUE;
    }
    to_page = true;
  }
  if (gtk_window_propagate_key_event(window, event)) {
    if (to_page) await_page(hooks, keys, event);
  } else if (!menu_acts(window, event, press.repeat, keys.presses)) {
    gtk_bindings_activate_event(G_OBJECT(window), event);
  }
  // Always stop here: GTK's handler after this one would offer the key to the page again.
  return TRUE;
}

gboolean on_key(GtkWidget* widget, GdkEventKey* event, Hooks* hooks) {
  GtkWindow* native = GTK_WINDOW(widget);
  const KeyPresses::Press press =
      window_keys_of(native).presses.pressed(event->hardware_keycode, event->time);
  const std::vector<KeyCombo>& keys = hooks->host->window_keys();
  for (const KeyCombo& combo : keys) {
    if (!key_event_is(event, combo)) continue;
    auto window = hooks->host->window(hooks->label);
    ExtensionListener* listener = hooks->host->extension_listener();
    if (!window || !listener) return FALSE;
    // A copy: the handler may change the extension's keys, and with them the list `combo` is in.
    const KeyCombo pressed = combo;  // NOLINT(performance-unnecessary-copy-initialization)
    listener->on_window_key(*window, pressed);
    return TRUE;
  }
  return page_first(native, event, press, hooks);
}

gboolean on_key_release(GtkWidget* widget, GdkEventKey* event, gpointer) {
  window_keys_of(GTK_WINDOW(widget)).presses.released(event->hardware_keycode, event->time);
  return FALSE;
}

gboolean on_focus_out(GtkWidget* widget, GdkEventFocus*, gpointer) {
  window_keys_of(GTK_WINDOW(widget)).presses.focus_lost();
  return FALSE;
}

void on_responsive_notify(WebKitWebView* view, GParamSpec*, Hooks* hooks) {
  if (!webkit_web_view_get_is_web_process_responsive(view)) {
    act_on_awaiting(hooks->window, window_keys_of(hooks->window));
  }
}

void on_page_gone(WebKitWebView*, WebKitWebProcessTerminationReason, Hooks* hooks) {
  WindowKeys& keys = window_keys_of(hooks->window);
  keys.page_gone = true;
  act_on_awaiting(hooks->window, keys);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent, Hooks* hooks) {
  window_keys_of(hooks->window).page_gone = false;
}

}  // namespace

KeyPresses& key_presses_of(GtkWindow* window) {
  return window_keys_of(window).presses;
}

std::vector<SignalConnection> connect_page_menu_and_keys(WindowHost& host, const std::string& label,
                                                         GtkWindow* window, WebKitWebView* view) {
  std::vector<SignalConnection> out;
  out.emplace_back(view,
                   g_signal_connect_data(view, "context-menu", G_CALLBACK(on_context_menu),
                                         new Hooks{&host, label}, free_hooks, GConnectFlags{}));
  out.emplace_back(window, g_signal_connect_data(window, "key-press-event", G_CALLBACK(on_key),
                                                 new Hooks{&host, label, window, view}, free_hooks,
                                                 GConnectFlags{}));
  out.emplace_back(
      window, g_signal_connect(window, "key-release-event", G_CALLBACK(on_key_release), nullptr));
  out.emplace_back(window,
                   g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), nullptr));
  out.emplace_back(view, g_signal_connect_data(view, "notify::is-web-process-responsive",
                                               G_CALLBACK(on_responsive_notify),
                                               new Hooks{&host, label, window, view}, free_hooks,
                                               GConnectFlags{}));
  out.emplace_back(view, g_signal_connect_data(
                             view, "web-process-terminated", G_CALLBACK(on_page_gone),
                             new Hooks{&host, label, window, view}, free_hooks, GConnectFlags{}));
  out.emplace_back(view, g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed),
                                               new Hooks{&host, label, window, view}, free_hooks,
                                               GConnectFlags{}));
  return out;
}

}  // namespace vimo::shell::gtk
