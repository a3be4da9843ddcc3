/*
 * Puts an application icon with a menu into the desktop's tray over the session bus, using the
 * StatusNotifierItem protocol. show() builds the menu and asks for the bus; once that arrives,
 * connected() exports the item object, then requests a bus name and watches for the tray host's
 * watcher. Registration goes out when both the name and the watcher are there, and only a
 * successful reply marks the icon as shown. Clicks and property reads from the host come back
 * through on_method and on_property, which work from the stored spec. remove() undoes all of this
 * in any state, even while the bus request is still pending.
 */
#include "shell/gtk/sni_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>

#include "base/log.h"
#include "shell/gtk/session_bus.h"

namespace vimo::shell::gtk {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Hosts draw the icon small; these sizes spare them scaling a large image on every repaint.
constexpr int kIconSizes[] = {22, 32, 48, 64, 128};

// GDBus checks incoming calls and property reads against this description before they reach
// on_method or on_property. A property added here also needs a branch in on_property that returns
// a value of exactly the declared type.
constexpr const char* kItemXml =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='Activate'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg type='i' direction='in'/>"
    "<arg type='i' direction='in'/></method>"
    "<method name='ContextMenu'><arg type='i' direction='in'/><arg type='i' direction='in'/>"
    "</method>"
    "<method name='Scroll'><arg type='i' direction='in'/><arg type='s' direction='in'/></method>"
    "<signal name='NewIcon'/><signal name='NewTitle'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg type='s'/></signal>"
    "</interface></node>";

// Parsed on first use and kept for the life of the process, so later registrations share it. The
// XML has to parse and keep the item interface first, as the result is used directly.
GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return node->interfaces[0];
}

GObjectPtr<GdkPixbuf> pixbuf_of(const RgbaImage& image) {
  // The buffer must hold exactly four bytes per pixel: a 2 by 2 image needs 16. Widening to size_t
  // first keeps the product from wrapping in 32 bits. Anything else gives an empty pointer, which
  // icon_pixmaps() treats as no icon.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != size_t{image.width} * image.height * 4) {
    return {};
  }
  // g_bytes_new copies the pixels and the pixbuf holds its own reference to that copy, so the
  // result may outlive the image.
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4)));
  g_bytes_unref(bytes);
  return pixbuf;
}

// One (width, height, ARGB32 bytes in network order) entry.
GVariant* pixmap_entry(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::string argb(static_cast<size_t>(width) * height * 4, '\0');
  size_t out = 0;
  for (int y = 0; y < height; ++y) {
    // Rows are located by stride, not by width, since a pixbuf may pad its rows. The pixbuf must
    // have four channels, because the inner loop steps four bytes per pixel.
    const guchar* row = pixels + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* p = row + static_cast<ptrdiff_t>(x) * 4;
      // GdkPixbuf stores RGBA and the protocol wants alpha first: the pixel 10, 20, 30, 255 goes
      // out as 255, 10, 20, 30.
      argb[out++] = static_cast<char>(p[3]);
      argb[out++] = static_cast<char>(p[0]);
      argb[out++] = static_cast<char>(p[1]);
      argb[out++] = static_cast<char>(p[2]);
    }
  }
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", width, height, bytes);
}

std::string item_name() {
  static std::atomic<unsigned> counter{0};
  // The process id separates processes and the counter separates icons within one. In process 4242
  // the first name ends in -4242-1 and the next show() gets -4242-2.
  return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
         std::to_string(++counter);
}

}  // namespace

// One item of the exported menu; freed with the item.
struct SniTray::MenuTarget {
  SniTray* tray;
  // A copy, so a queued click still has its id after remove() has cleared the spec.
  std::string id;
};

SniTray::~SniTray() {
  // The handlers belong to an app that is ending; taking the icon down tells them nothing.
  m_spec = {};
  // This callback is kept outside the spec and survives remove(), so it has to be cleared
  // separately before the set_shown(false) in there would call it.
  m_host_watch = nullptr;
  remove();
}

Status SniTray::show(TraySpec spec) {
  // Showing again replaces the current icon. The new spec came in by value, so clearing m_spec
  // here does not touch it.
  remove();
  m_spec = std::move(spec);
  // A cancelled GCancellable stays cancelled, so every showing needs a new one.
  m_cancel = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  m_name = item_name();

  m_menu = dbusmenu_server_new(kMenuPath);
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const auto& item : m_spec.menu) {
    DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
    // The closure owns its MenuTarget: GLib runs the deleter when the signal handler is destroyed
    // along with the menu item.
    g_signal_connect_data(
        entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
        G_CALLBACK(+[](DbusmenuMenuitem*, guint, MenuTarget* target) {
          if (target->tray->m_spec.on_menu_event) target->tray->m_spec.on_menu_event(target->id);
        }),
        new MenuTarget{this, item.id},
        [](gpointer data, GClosure*) { delete static_cast<MenuTarget*>(data); }, GConnectFlags{});
    dbusmenu_menuitem_child_append(root, entry);
    // The parent took its own reference when the entry was appended, so this one is dropped. The
    // same holds for the root and the server below.
    g_object_unref(entry);
  }
  dbusmenu_server_set_root(m_menu, root);
  g_object_unref(root);

  // Set before the request so that remove() can cancel it. It means that show() has run, not that
  // the icon is visible, which is what m_shown tracks.
  m_up = true;
  // Connecting can wait on the bus daemon; the icon goes up once it answers. remove() cancels
  // the request when the icon goes down first. Without a bus it is as with no tray host: the icon
  // never shows and the app goes on without it.
  connect_session_bus(m_cancel.get(), "The tray",
                      [this](GObjectPtr<GDBusConnection> bus) { connected(std::move(bus)); });
  return {};
}

void SniTray::connected(GObjectPtr<GDBusConnection> bus) {
  m_bus = std::move(bus);
  GErrorPtr error;
  // The empty third slot is the property setter: every property in the XML is read-only.
  static const GDBusInterfaceVTable vtable{&SniTray::on_method, &SniTray::on_property, nullptr, {}};
  // The object is exported before the name is requested, so a host that learns the name finds the
  // item already answering.
  m_object = g_dbus_connection_register_object(m_bus.get(), kItemPath, item_interface(), &vtable,
                                               this, nullptr, error.out());
  if (m_object == 0) {
    log_line("Cannot export the tray icon: " + error.message("the object path is taken"));
    return;
  }
  m_owner = g_bus_own_name_on_connection(m_bus.get(), m_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                         &SniTray::on_name_acquired, nullptr, this, nullptr);
  // GDBus reports the current state once after this call, so a watcher that was already running
  // also triggers on_watcher_appeared.
  m_watch = g_bus_watch_name_on_connection(m_bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           &SniTray::on_watcher_appeared,
                                           &SniTray::on_watcher_vanished, this, nullptr);
}

void SniTray::remove() {
  // Makes repeated calls harmless, including one made by a handler that set_shown() runs further
  // down.
  if (!m_up) return;
  m_up = false;
  // Ends a pending bus request or registration call, whose callbacks would otherwise use this
  // object later.
  g_cancellable_cancel(m_cancel.get());
  m_cancel = {};
  if (m_watch) g_bus_unwatch_name(m_watch);
  if (m_owner) g_bus_unown_name(m_owner);
  // Needs the connection, which is why m_bus is released only further down.
  if (m_object) g_dbus_connection_unregister_object(m_bus.get(), m_object);
  m_watch = m_owner = m_object = 0;
  if (m_menu) g_object_unref(m_menu);
  m_menu = nullptr;
  m_name_owned = m_watcher_present = false;
  m_bus = {};
  // Runs while the spec is still in place, so on_host_changed hears that a visible icon has gone.
  set_shown(false);
  // Menu clicks already queued may still run; they find the handler empty.
  m_spec = {};
}

Result<RgbaImage> SniTray::load_image(const std::string& path) {
  GErrorPtr error;
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(path.c_str(), error.out()));
  if (!pixbuf) return fail(error.message("unreadable image"));
  // Images without transparency gain an opaque alpha channel, so the copy below can rely on four
  // bytes per pixel. FALSE means that no colour is turned transparent.
  if (!gdk_pixbuf_get_has_alpha(pixbuf.get())) {
    pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf.get(), FALSE, 0, 0, 0));
  }
  RgbaImage image;
  image.width = static_cast<unsigned>(gdk_pixbuf_get_width(pixbuf.get()));
  image.height = static_cast<unsigned>(gdk_pixbuf_get_height(pixbuf.get()));
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  for (unsigned y = 0; y < image.height; ++y) {
    // Copies only the pixels of each row and leaves out padding, giving the tightly packed layout
    // that pixbuf_of() checks for. A row 3 pixels wide adds 12 bytes.
    image.pixels.append(reinterpret_cast<const char*>(pixels) + static_cast<ptrdiff_t>(y) * stride,
                        size_t{image.width} * 4);
  }
  return image;
}

// Builds the pixmaps anew on each read of IconPixmap. Each size is square, so an image with other
// proportions is stretched; all five come to 97,168 bytes of pixels. Without a usable icon the
// result is an empty array, which is still a valid value of the declared type.
GVariant* SniTray::icon_pixmaps() const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (m_spec.icon) {
    if (auto full = pixbuf_of(*m_spec.icon)) {
      for (int size : kIconSizes) {
        auto scaled = GObjectPtr<GdkPixbuf>::adopt(
            gdk_pixbuf_scale_simple(full.get(), size, size, GDK_INTERP_BILINEAR));
        if (scaled) g_variant_builder_add_value(&builder, pixmap_entry(scaled.get()));
      }
    }
  }
  return g_variant_builder_end(&builder);
}

void SniTray::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<SniTray*>(data);
  // Answers before running the handler, so the host does not wait for the app's work. This also
  // uses up the invocation, which must not be touched afterwards.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  TrayIconEvent event;
  const std::string name = method;
  if (name == "Activate") {
    event.button = MouseButton::Left;
  } else if (name == "SecondaryActivate") {
    event.button = MouseButton::Middle;
  } else if (name == "ContextMenu") {
    event.button = MouseButton::Right;
  } else {
    // Scroll ends here: it is acknowledged but raises no event.
    return;
  }
  // A host reports a click once it is over: the release.
  event.kind = TrayEventKind::Click;
  event.state = ButtonState::Up;
  if (self->m_spec.on_icon_event) self->m_spec.on_icon_event(event);
}

GVariant* SniTray::on_property(GDBusConnection*, const char*, const char*, const char*,
                               const char* property, GError** error, gpointer data) {
  auto* self = static_cast<SniTray*>(data);
  const std::string name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(self->m_id.c_str());
  if (name == "Title") return g_variant_new_string("");
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string("");
  if (name == "IconPixmap") return self->icon_pixmaps();
  if (name == "ToolTip") {
    // An empty array has no element to take its type from, so the type is given explicitly.
    return g_variant_new("(s@a(iiay)ss)", "",
                         g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), "", "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  // Must be the path given to the menu server in show(), or the host would look for the menu in
  // the wrong place.
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  // GDBus requires a getter that returns null to set the error.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

void SniTray::on_name_acquired(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<SniTray*>(data);
  self->m_name_owned = true;
  self->register_with_watcher();
}

// Also runs when the watcher restarts. The new one does not know this item, and since the name is
// still owned, the registration is sent again at once.
void SniTray::on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
  auto* self = static_cast<SniTray*>(data);
  self->m_watcher_present = true;
  self->register_with_watcher();
}

void SniTray::on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<SniTray*>(data);
  self->m_watcher_present = false;
  self->set_shown(false);
}

void SniTray::register_with_watcher() {
  // The name and the watcher can turn up in either order. Both callbacks come here, and the later
  // one gets past this check.
  if (!m_name_owned || !m_watcher_present) return;
  g_dbus_connection_call(m_bus.get(), kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", m_name.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, m_cancel.get(),
                         &SniTray::on_registered, this);
}

// `data` may be used only after a successful reply. A refusal or a timeout after 5 seconds is
// logged and leaves the icon unshown; the next attempt comes when the watcher reappears.
void SniTray::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  GErrorPtr error;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  if (!reply) {
    // Cancelled: the tray is gone and `data` with it.
    const bool cancelled = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!cancelled) log_line("The tray host refused the icon: " + error.message("no answer"));
    return;
  }
  g_variant_unref(reply);
  static_cast<SniTray*>(data)->set_shown(true);
}

void SniTray::set_shown(bool shown) {
  // Reports changes only: if the watcher vanishes and remove() follows, the callbacks hear false
  // once.
  if (shown == m_shown) return;
  // Stored before the callbacks run, so one that leads back here is compared with the new state.
  m_shown = shown;
  if (m_host_watch) m_host_watch(shown);
  if (m_spec.on_host_changed) m_spec.on_host_changed(shown);
}

}  // namespace vimo::shell::gtk
