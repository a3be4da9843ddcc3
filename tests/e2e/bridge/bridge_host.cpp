// A test tool: the bridge host window (tests/support/bridge_host) admitting only pages of one
// origin. Its command "test_echo" writes
// "bridge-host: ran test_echo <args>" to stderr and answers with the arguments; "test_later"
// answers with them from a later main-loop task, as commands that run as tasks do.
//
//   vimo-e2e-bridge-host URL ALLOWED_ORIGIN     e.g. http://127.0.0.1:8080/x.html
//   http://127.0.0.1:8080
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "bridge_host.h"

namespace {

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED)
    std::fprintf(stderr, "bridge-host: loaded %s\n", webkit_web_view_get_uri(view));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL ALLOWED_ORIGIN\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  const std::string url = argv[1];

  using vimo::bridge::Call;
  using vimo::bridge::Command;
  using vimo::bridge::RunsOn;
  auto host = vimo::testing::BridgeHost::create(
      std::string(argv[2]) + "/",
      {
          Command{"test_later", RunsOn::Task,
                  [](Call& call) { call.responder.resolve(call.args); }},
          Command{"test_echo", RunsOn::Caller,
                  [](Call& call) {
                    std::fprintf(stderr, "bridge-host: ran test_echo %s\n", call.args.c_str());
                    call.responder.resolve(call.args);
                  }},
      });
  if (!host) {
    std::fprintf(stderr, "bridge-host: %s\n", host.error().c_str());
    return 1;
  }
  GtkWidget* window = (*host)->window();
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  g_signal_connect((*host)->view(), "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri((*host)->view(), url.c_str());
  gtk_main();
  return 0;
}
