/*
 * Drives one WebKitGTK view: navigation, scripts, zoom, browsing data, cookies and printing. The
 * queries that finish later share one pattern: the caller's callback is moved into a small heap
 * object, passed through the C API as user data, and taken back by a unique_ptr in the finish
 * function, which calls it once with a value or a failure. Printing instead keeps a single dialog
 * per view, whose request lives as long as its signal connection.
 */
#include "shell/gtk/gtk_webview.h"

#include <gtk/gtkunixprint.h>

#include <memory>

namespace vimo::shell::gtk {

namespace {

struct ScriptDone {
  std::function<void(Result<std::string>)> done;
};

// The value arrives as JSON text, so a string result keeps its quotes: "x" comes back as three
// characters. A result that is undefined, or has no JSON form, is reported as the bare word
// undefined, which is not JSON, so a caller that parses the text must check for it first.
void on_script_finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptDone> pending(static_cast<ScriptDone*>(data));
  GErrorPtr error;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out());
  if (!value) {
    pending->done(fail(error.message("script failed")));
    return;
  }
  // The finish call returns a reference we own; adopting it releases the value on leaving, after
  // value has been read below.
  auto owned = GObjectPtr<JSCValue>::adopt(value);
  std::string json = "undefined";
  if (!jsc_value_is_undefined(value)) {
    GCharPtr text(jsc_value_to_json(value, 0));
    if (text.get()) json = text.get();
  }
  pending->done(std::move(json));
}

struct ClearDone {
  std::function<void(Status)> done;
};

void on_data_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ClearDone> pending(static_cast<ClearDone*>(data));
  GErrorPtr error;
  if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                error.out())) {
    pending->done(fail(error.message("clearing failed")));
    return;
  }
  pending->done({});
}

// Lets one callback serve both cookie queries. The finish function must be the partner of the call
// that started the query.
struct CookiesPending {
  WebView::CookiesDone done;
  GList* (*finish)(WebKitCookieManager*, GAsyncResult*, GError**);
};

// Copies what it needs, so the SoupCookie can be freed afterwards. A cookie without an expiry date
// leaves expires as it was default-made; otherwise it is in Unix seconds, so midnight UTC on 2
// January 1970 gives 86400.
Cookie cookie_of(SoupCookie* soup) {
  Cookie cookie;
  cookie.name = soup_cookie_get_name(soup);
  cookie.value = soup_cookie_get_value(soup);
  if (const char* domain = soup_cookie_get_domain(soup)) cookie.domain = domain;
  if (const char* path = soup_cookie_get_path(soup)) cookie.path = path;
  cookie.secure = soup_cookie_get_secure(soup);
  if (GDateTime* expires = soup_cookie_get_expires(soup)) {
    cookie.expires = g_date_time_to_unix(expires);
  }
  return cookie;
}

void on_cookies(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CookiesPending> pending(static_cast<CookiesPending*>(data));
  GErrorPtr error;
  GList* list = pending->finish(WEBKIT_COOKIE_MANAGER(source), result, error.out());
  // The error is tested and not the list, because an empty GList is a null pointer: no cookies is
  // a success with an empty vector.
  if (error) {
    pending->done(fail(error.message("cookie query failed")));
    return;
  }
  std::vector<Cookie> cookies;
  for (GList* item = list; item; item = item->next) {
    cookies.push_back(cookie_of(static_cast<SoupCookie*>(item->data)));
  }
  // The list and its cookies belong to us, so both are freed once copied.
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  pending->done(std::move(cookies));
}

// The store of this web view's own session, so an incognito view answers with its own cookies.
WebKitCookieManager* cookie_manager_of(WebKitWebView* view) {
  return webkit_website_data_manager_get_cookie_manager(
      webkit_web_view_get_website_data_manager(view));
}

}  // namespace

Status GtkWebView::load_url(const std::string& url) {
  if (url.empty()) return fail("empty address");
  // Set before the engine is called, so that whatever the call sets off already sees it. An empty
  // address returns earlier and leaves it unchanged.
  m_requested = true;
  webkit_web_view_load_uri(m_view.get(), url.c_str());
  return {};
}

Status GtkWebView::reload() {
  // A page that does not answer would hold the reload back with everything else it was sent: its
  // process is ended, and the window loads the page again in a new one once it has gone.
  if (!webkit_web_view_get_is_web_process_responsive(m_view.get())) {
    webkit_web_view_terminate_web_process(m_view.get());
    return {};
  }
  webkit_web_view_reload(m_view.get());
  return {};
}

// Returns false, with m_requested untouched, when there is no earlier entry; true means only that
// the navigation was started.
bool GtkWebView::go_back() {
  if (!webkit_web_view_can_go_back(m_view.get())) return false;
  m_requested = true;
  webkit_web_view_go_back(m_view.get());
  return true;
}

bool GtkWebView::go_forward() {
  if (!webkit_web_view_can_go_forward(m_view.get())) return false;
  m_requested = true;
  webkit_web_view_go_forward(m_view.get());
  return true;
}

// WebKit has no address before the first load, which gives an empty optional here.
std::optional<std::string> GtkWebView::url() const {
  const gchar* uri = webkit_web_view_get_uri(m_view.get());
  if (!uri || !*uri) return std::nullopt;
  return std::string(uri);
}

std::string GtkWebView::title() const {
  const gchar* title = webkit_web_view_get_title(m_view.get());
  return title ? title : "";
}

// Without a callback the result and any script error are dropped; use evaluate_script_with_result
// to learn of them.
void GtkWebView::evaluate_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(m_view.get(), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void GtkWebView::evaluate_script_with_result(const std::string& script,
                                             std::function<void(Result<std::string>)> done) {
  webkit_web_view_evaluate_javascript(m_view.get(), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      on_script_finished, new ScriptDone{std::move(done)});
}

void GtkWebView::set_zoom(double factor) {
  webkit_web_view_set_zoom_level(m_view.get(), factor);
}

double GtkWebView::zoom() const {
  return webkit_web_view_get_zoom_level(m_view.get());
}

bool GtkWebView::is_incognito() const {
  return webkit_web_view_is_ephemeral(m_view.get());
}

bool GtkWebView::is_loading() const {
  return webkit_web_view_is_loading(m_view.get());
}

void GtkWebView::set_history_gestures(bool enabled) {
  webkit_settings_set_enable_back_forward_navigation_gestures(
      webkit_web_view_get_settings(m_view.get()), enabled);
}

void GtkWebView::clear_browsing_data(std::function<void(Status)> done) {
  WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(m_view.get());
  // A timespan of 0 clears data of any age. It acts on the data manager, so other views sharing
  // that manager lose their data too.
  webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_data_cleared,
                                    new ClearDone{std::move(done)});
}

namespace {

// What a print dialog needs once it is answered: the page's print operation.
struct PrintRequest {
  GObjectPtr<WebKitPrintOperation> operation;
};

// Any response but OK just closes the dialog. The dialog is destroyed last, because that drops the
// signal connection and with it the request used above.
void on_print_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<PrintRequest*>(data);
  if (response == GTK_RESPONSE_OK) {
    auto* chooser = GTK_PRINT_UNIX_DIALOG(dialog);
    auto settings =
        GObjectPtr<GtkPrintSettings>::adopt(gtk_print_unix_dialog_get_settings(chooser));
    // With no printer selected, the settings are passed on as the dialog gave them.
    if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(chooser)) {
      gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(printer));
    }
    webkit_print_operation_set_print_settings(request->operation.get(), settings.get());
    webkit_print_operation_set_page_setup(request->operation.get(),
                                          gtk_print_unix_dialog_get_page_setup(chooser));
    webkit_print_operation_print(request->operation.get());
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

GtkWebView::~GtkWebView() {
  if (m_print_dialog) {
    // The weak pointer must go first: if something else still held the dialog, its later end would
    // write into this object's freed memory.
    g_object_remove_weak_pointer(G_OBJECT(m_print_dialog),
                                 reinterpret_cast<gpointer*>(&m_print_dialog));
    gtk_widget_destroy(m_print_dialog);
  }
}

// The engine's own print dialog (webkit_print_operation_run_dialog) runs a nested main loop until
// it is answered: every call stacked another dialog, and quitting could not end the loops
// beneath. The dialog is shown here without one, one per view, and answered by its signal.
void GtkWebView::print() {
  if (m_print_dialog) {
    gtk_window_present(GTK_WINDOW(m_print_dialog));
    return;
  }
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(m_view.get()));
  GtkWidget* dialog =
      gtk_print_unix_dialog_new(nullptr, GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Closing the window takes the dialog with it, and the weak pointer below then resets
  // m_print_dialog.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  auto* request = new PrintRequest{
      GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(m_view.get()))};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_print_response), request,
      [](gpointer data, GClosure*) { delete static_cast<PrintRequest*>(data); }, GConnectFlags{});
  m_print_dialog = dialog;
  // GLib sets m_print_dialog back to null when the dialog is destroyed, which lets the next print
  // call open a new one.
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&m_print_dialog));
  gtk_widget_show(dialog);
}

void GtkWebView::cookies_for_url(const std::string& url, CookiesDone done) {
  webkit_cookie_manager_get_cookies(
      cookie_manager_of(m_view.get()), url.c_str(), nullptr, on_cookies,
      new CookiesPending{std::move(done), &webkit_cookie_manager_get_cookies_finish});
}

void GtkWebView::all_cookies(CookiesDone done) {
  webkit_cookie_manager_get_all_cookies(
      cookie_manager_of(m_view.get()), nullptr, on_cookies,
      new CookiesPending{std::move(done), &webkit_cookie_manager_get_all_cookies_finish});
}

}  // namespace vimo::shell::gtk
