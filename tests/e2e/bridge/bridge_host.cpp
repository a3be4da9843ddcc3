// A test tool: one WebKitGTK window with the command bridge installed as the shell installs it
// (relay in the private world, bridge object and __VIMO_NATIVE__ in the top frame), behind an
// access check that admits only pages of one origin. Its command "test_echo" writes
// "bridge-host: ran test_echo <args>" to stderr and answers with the arguments; "test_later"
// answers with them from a later main-loop task, as commands that run as tasks do.
//
//   vimo-e2e-bridge-host URL ALLOWED_ORIGIN     e.g. http://127.0.0.1:8080/x.html
//   http://127.0.0.1:8080
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>

#include "page_scripts/page_scripts.h"
#include "shell/bridge/bridge.h"
#include "shell/gtk/gtk_bridge.h"
#include "shell/gtk/gtk_executor.h"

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
  const std::string allowed = std::string(argv[2]) + "/";

  vimo::shell::gtk::GtkExecutor executor;
  using vimo::bridge::Call;
  using vimo::bridge::Command;
  using vimo::bridge::RunsOn;
  vimo::bridge::Bridge bridge(
      [&allowed](std::string_view command, std::string_view,
                 std::string_view page_url) -> vimo::Status {
        if (page_url.starts_with(allowed)) return {};
        return vimo::fail("Command " + std::string(command) + " not allowed by ACL");
      },
      vimo::bridge::CommandTable({{
          Command{"test_later", RunsOn::Task,
                  [](Call& call) { call.responder.resolve(call.args); }},
          Command{"test_echo", RunsOn::Caller,
                  [](Call& call) {
                    std::fprintf(stderr, "bridge-host: ran test_echo %s\n", call.args.c_str());
                    call.responder.resolve(call.args);
                  }},
      }}),
      executor);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", scripts, nullptr));
  g_object_unref(scripts);
  auto installed =
      vimo::shell::gtk::install_bridge(WEBKIT_WEB_VIEW(view), "vimo", executor, bridge.handler());
  if (!installed) {
    std::fprintf(stderr, "bridge-host: %s\n", installed.error().c_str());
    return 1;
  }
  WebKitUserScript* native = webkit_user_script_new(
      std::string(vimo::page_js::native_handle.text).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(
      webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)), native);
  webkit_user_script_unref(native);

  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_main();
  return 0;
}
