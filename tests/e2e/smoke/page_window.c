// A test tool, not product code: the smallest WebKitGTK program that shows one page in a window.
// It lets the end-to-end harness prove that its display, bus, server and screenshot work before
// the real app is in the picture. Usage: vimo-e2e-page-window URL
#include <glib-unix.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer user_data) {
  (void)user_data;
  if (event == WEBKIT_LOAD_FINISHED) {
    fprintf(stderr, "page-window: loaded %s\n", webkit_web_view_get_uri(view));
  }
}

static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, const char* uri,
                               GError* error, gpointer user_data) {
  (void)view;
  (void)event;
  (void)user_data;
  fprintf(stderr, "page-window: failed %s: %s\n", uri, error->message);
  return FALSE;
}

// The harness ends the program with SIGTERM; leaving the main loop lets WebKit shut its helper
// processes down instead of leaving them to notice a dead parent.
static gboolean on_terminate(gpointer user_data) {
  (void)user_data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_set_title(GTK_WINDOW(window), "page-window");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), NULL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_unix_signal_add(SIGTERM, on_terminate, NULL);
  g_unix_signal_add(SIGINT, on_terminate, NULL);

  webkit_web_view_load_uri(view, argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
