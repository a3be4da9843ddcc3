// The find panel on a large page (about 5 MB with about 100,000 matches of the query) next to the
// engine's own find counting the same matches, in one run. The panel's search is one task on the
// page's thread, timed in the page from the query to all matches highlighted and the counter set;
// that task is also the longest the panel makes the page wait. The engine's count is timed on the
// native side from the request to its answer. Prints one JSON line and exits.
//
//   WEBKIT_DISABLE_COMPOSITING_MODE=1 xvfb-run -a build/release/bench/find/vimo-bench-find [rounds]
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
constexpr const char* kQuery = "needle";

std::string make_page() {
  std::string page = "<!doctype html><html><head><title>find</title></head><body>";
  for (int i = 0; i < 25000; i++) {
    page += "<p>Paragraph " + std::to_string(i) +
            ": a Needle in the hay, another needle there, needles everywhere, and the last "
            "NEEDLE of the line with plenty of words around it to weigh the page down.</p>";
  }
  page +=
      "<script>addEventListener('load', () => "
      "window.webkit.messageHandlers.bench.postMessage('loaded'));</script></body></html>";
  return page;
}

struct Run {
  WebKitWebView* view = nullptr;
  int rounds = 0;
  int done = 0;
  gint64 started_us = 0;
  std::vector<double> panel_ms;
  std::vector<double> engine_ms;
  unsigned engine_matches = 0;
  std::string panel_state;
};

void next_round(Run& run);

void on_counted(WebKitFindController*, guint count, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  run.engine_ms.push_back(static_cast<double>(g_get_monotonic_time() - run.started_us) / 1000.0);
  run.engine_matches = count;
  run.done++;
  if (run.done == run.rounds) {
    gtk_main_quit();
    return;
  }
  next_round(run);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::string message = text;
  g_free(text);
  if (message == "loaded") {
    next_round(run);
    return;
  }
  // "<ms> <state>": the panel's search is done; now the engine counts the same query.
  run.panel_ms.push_back(std::atof(message.c_str()));
  run.panel_state = message.substr(message.find(' ') + 1);
  run.started_us = g_get_monotonic_time();
  webkit_find_controller_count_matches(webkit_web_view_get_find_controller(run.view), kQuery,
                                       WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE, G_MAXUINT);
}

void next_round(Run& run) {
  const std::string script =
      "{ vimoFind.close(); const start = performance.now(); vimoFind.open(); "
      "vimoFind.search('" +
      std::string(kQuery) +
      "'); const ms = performance.now() - start; "
      "window.webkit.messageHandlers.bench.postMessage(ms + ' ' + "
      "document.querySelector('[data-vimo-find-counter]').textContent); } 0;";
  webkit_web_view_evaluate_javascript(
      run.view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
          g_object_unref(value);
        } else {
          std::fprintf(stderr, "find bench: %s\n", error->message);
          g_error_free(error);
          gtk_main_quit();
        }
      },
      nullptr);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Run run;
  run.rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

  vimo::config::VimoConfig wrapper;
  vimo::config::WindowConfig window;
  window.url = kOrigin;
  window.enable_find = true;
  wrapper.windows.push_back(window);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (const auto& script :
       vimo::page_scripts(wrapper, R"({"url":"https://bench.vimo.test/","enable_find":true})")) {
    WebKitUserScript* user_script = webkit_user_script_new(
        script.source.c_str(),
        script.frames == vimo::shell::ScriptFrames::All ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                                                        : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
  }
  webkit_user_content_manager_register_script_message_handler(manager, "bench");
  g_signal_connect(manager, "script-message-received::bench", G_CALLBACK(on_message), &run);
  run.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  g_signal_connect(webkit_web_view_get_find_controller(run.view), "counted-matches",
                   G_CALLBACK(on_counted), &run);
  GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(toplevel), 1000, 700);
  gtk_container_add(GTK_CONTAINER(toplevel), GTK_WIDGET(run.view));
  gtk_widget_show_all(toplevel);

  const std::string page = make_page();
  webkit_web_view_load_html(run.view, page.c_str(), kOrigin);
  gtk_main();

  std::printf(
      "{\"page_bytes\":%zu,\"rounds\":%d,\"panel_counter\":\"%s\",\"engine_matches\":%u,"
      "\"panel_median_ms\":%.2f,\"panel_longest_task_ms\":%.2f,\"engine_count_median_ms\":%.2f,"
      "\"ratio_panel_to_engine\":%.3f}\n",
      page.size(), run.rounds, run.panel_state.c_str(), run.engine_matches, median(run.panel_ms),
      *std::max_element(run.panel_ms.begin(), run.panel_ms.end()), median(run.engine_ms),
      median(run.panel_ms) / median(run.engine_ms));
  return 0;
}
