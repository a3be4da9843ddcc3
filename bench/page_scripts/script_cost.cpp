// What the app's page scripts add to a page load: the time from asking the engine to load a
// realistic page to its load event (measured on the native side, so the same overhead is in both)
// (about 300 KB with 2,000 links), in a web view with every script of the app's injection table and
// in one with none, loads alternating in one run. Prints one JSON line with the medians and exits.
//
//   WEBKIT_DISABLE_COMPOSITING_MODE=1 xvfb-run -a
//   build/release/bench/page_scripts/vimo-bench-page-scripts [loads]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/config/wrapper_config.h"
#include "app/window/window_builder.h"

namespace {

constexpr const char* kOrigin = "https://bench.vimo.test/";

std::string make_page() {
  std::string page =
      "<!doctype html><html><head><title>bench</title><style>"
      "li{margin:2px}a{color:#236}</style></head><body><ul>";
  const char* hosts[] = {"https://bench.vimo.test/", "https://docs.bench.vimo.test/",
                         "https://other.example.org/", "mailto:someone@example.org?x="};
  for (int i = 0; i < 2000; i++) {
    page += "<li><a href=\"";
    page += hosts[i % 4];
    page += "item/" + std::to_string(i) + (i % 10 == 0 ? ".pdf" : "") + "\"";
    if (i % 3 == 0) page += " target=\"_blank\"";
    page += ">Item " + std::to_string(i) + "</a> ";
    // Filler text so the document weighs what a real listing page does.
    for (int j = 0; j < 2; j++)
      page += "lorem ipsum dolor sit amet, consectetur ";
    page += "</li>";
  }
  // Posted after every load listener (the scripts' own included) has run.
  page +=
      "</ul><script>addEventListener('load', () => setTimeout(() => "
      "window.webkit.messageHandlers.loaded.postMessage('done'), 0));</script></body></html>";
  return page;
}

struct Run {
  WebKitWebView* with_scripts = nullptr;
  WebKitWebView* without = nullptr;
  std::string page;
  int loads = 0;
  int done = 0;
  gint64 started_us = 0;
  std::vector<double> scripts_ms;
  std::vector<double> none_ms;
};

void load_next(Run& run);

void on_loaded(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  const double ms = static_cast<double>(g_get_monotonic_time() - run.started_us) / 1000.0;
  // Loads alternate, so the view that just reported is the one whose turn it was.
  const bool scripted = (run.done % 2 == 0) == (run.done / 2 % 2 == 0);
  (scripted ? run.scripts_ms : run.none_ms).push_back(ms);
  run.done++;
  if (run.done == 2 * run.loads) {
    gtk_main_quit();
    return;
  }
  load_next(run);
}

void load_next(Run& run) {
  // Pairs alternate their order (AB BA AB ...), so neither view always runs second.
  const bool scripted = (run.done % 2 == 0) == (run.done / 2 % 2 == 0);
  run.started_us = g_get_monotonic_time();
  webkit_web_view_load_html(scripted ? run.with_scripts : run.without, run.page.c_str(), kOrigin);
}

WebKitWebView* make_view(Run& run, const std::vector<vimo::shell::UserScript>& scripts) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (const auto& script : scripts) {
    WebKitUserScript* user_script = webkit_user_script_new(
        script.source.c_str(),
        script.frames == vimo::shell::ScriptFrames::All ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                                                        : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
  }
  webkit_user_content_manager_register_script_message_handler(manager, "loaded");
  g_signal_connect(manager, "script-message-received::loaded", G_CALLBACK(on_loaded), &run);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  return view;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double percentile90(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() * 9 / 10];
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Run run;
  run.loads = argc > 1 ? std::max(2, std::atoi(argv[1])) : 60;
  run.page = make_page();

  vimo::config::VimoConfig wrapper;
  vimo::config::WindowConfig window;
  window.url = kOrigin;
  wrapper.windows.push_back(window);
  const std::string page_object = R"({"url":"https://bench.vimo.test/","zoom":100})";
  run.with_scripts = make_view(run, vimo::page_scripts(wrapper, page_object));
  run.without = make_view(run, {});

  // Warm both engines up before anything counts: the first loads pay for the web processes.
  const int loads = run.loads;
  run.loads = 4;
  load_next(run);
  gtk_main();
  run.scripts_ms.clear();
  run.none_ms.clear();
  run.done = 0;
  run.loads = loads;
  load_next(run);
  gtk_main();

  const double with = median(run.scripts_ms);
  const double without = median(run.none_ms);
  std::printf(
      "{\"page_bytes\":%zu,\"loads_each\":%d,\"median_ms_without_scripts\":%.2f,"
      "\"median_ms_with_scripts\":%.2f,\"added_ms_median\":%.2f,\"p90_ms_without_scripts\":%.2f,"
      "\"p90_ms_with_scripts\":%.2f}\n",
      run.page.size(), run.loads, without, with, with - without, percentile90(run.none_ms),
      percentile90(run.scripts_ms));
  return 0;
}
