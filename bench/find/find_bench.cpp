// The find panel on a large page (about 5 MB with about 100,000 matches of the query) next to the
// engine's own find counting matches, in one run. Prints one JSON line and exits.
//
// Panel, timed in the page: the first open (it makes the panel), then per round a search of the
// query from an empty field: the script's task (all matches collected and registered, the counter
// set, the first match scrolled to) and the time until the frame after it has been drawn, which
// adds the engine's style, layout and paint of the highlights. Both run on the page's thread, so
// the second is also the longest the page waits for one search.
//
// Engine, timed natively from the request to `counted-matches`: per round the count of the first
// 1,000 matches (the panel's cap, so the same matches the panel highlights), and once at the end
// the count of every match, given up after a time limit because the engine's count grows with
// the number of matches (about 1 ms each).
//
//   WEBKIT_DISABLE_COMPOSITING_MODE=1 xvfb-run -a build/release/bench/find/vimo-bench-find
//       [rounds, 15] [seconds allowed for the full count, 300; 0 skips it]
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
// The panel highlights at most this many matches.
constexpr guint kPanelCap = 1000;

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

// Resolves once the frame after the current task has been drawn.
constexpr const char* kFrame =
    "const frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));"
    "const post = (text) => window.webkit.messageHandlers.bench.postMessage(text);";

enum class Phase { Rounds, Full, Done };

struct Run {
  WebKitWebView* view = nullptr;
  int rounds = 0;
  int full_limit_s = 0;
  Phase phase = Phase::Rounds;
  gint64 started_us = 0;
  double open_ms = 0;
  double open_frame_ms = 0;
  std::vector<double> search_ms;
  std::vector<double> frame_ms;
  std::vector<double> engine_ms;
  guint engine_capped = 0;
  std::string panel_counter;
  double engine_all_ms = -1;
  guint engine_all = 0;
};

void evaluate(Run& run, const std::string& body) {
  const std::string script = std::string("(async () => {") + kFrame + body + "})(); 0;";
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

void search_round(Run& run) {
  evaluate(run, std::string("vimoFind.search(''); await frame(); const start = performance.now();"
                            "vimoFind.search('") +
                    kQuery +
                    "'); const script = performance.now() - start;"
                    "const counter = document.querySelector('[data-vimo-find-counter]');"
                    "await frame(); post(`search ${script} ${performance.now() - start} "
                    "${counter.textContent}`);");
}

void count(Run& run, guint max_matches) {
  run.started_us = g_get_monotonic_time();
  webkit_find_controller_count_matches(webkit_web_view_get_find_controller(run.view), kQuery,
                                       WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE, max_matches);
}

void finish(Run& run) {
  run.phase = Phase::Done;
  gtk_main_quit();
}

void on_counted(WebKitFindController*, guint matches, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  const double ms = static_cast<double>(g_get_monotonic_time() - run.started_us) / 1000.0;
  if (run.phase == Phase::Full) {
    run.engine_all_ms = ms;
    run.engine_all = matches;
    finish(run);
    return;
  }
  if (run.phase != Phase::Rounds) return;
  run.engine_ms.push_back(ms);
  run.engine_capped = matches;
  if (static_cast<int>(run.engine_ms.size()) < run.rounds) {
    search_round(run);
    return;
  }
  if (run.full_limit_s == 0) {
    finish(run);
    return;
  }
  run.phase = Phase::Full;
  g_timeout_add_seconds(
      static_cast<guint>(run.full_limit_s),
      [](gpointer data) -> gboolean {
        auto& run = *static_cast<Run*>(data);
        if (run.phase == Phase::Full) finish(run);
        return G_SOURCE_REMOVE;
      },
      &run);
  count(run, G_MAXUINT);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const std::string message = text;
  g_free(text);
  if (message == "loaded") {
    evaluate(run,
             "await frame(); const start = performance.now(); vimoFind.open();"
             "const script = performance.now() - start; await frame();"
             "post(`open ${script} ${performance.now() - start}`);");
    return;
  }
  double script = 0;
  double frame = 0;
  char counter[64] = "";
  if (std::sscanf(message.c_str(), "open %lf %lf", &script, &frame) == 2) {
    run.open_ms = script;
    run.open_frame_ms = frame;
    search_round(run);
    return;
  }
  if (std::sscanf(message.c_str(), "search %lf %lf %63s", &script, &frame, counter) == 3) {
    run.search_ms.push_back(script);
    run.frame_ms.push_back(frame);
    run.panel_counter = counter;
    // The engine counts what the panel shows: the first kPanelCap matches.
    count(run, kPanelCap);
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double longest(const std::vector<double>& values) {
  return *std::max_element(values.begin(), values.end());
}

// The engine reports G_MAXUINT for "more than the maximum asked for".
std::string engine_count(guint matches, guint asked) {
  if (matches == G_MAXUINT) return "\"more than " + std::to_string(asked) + "\"";
  return std::to_string(matches);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Run run;
  run.rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  run.full_limit_s = argc > 2 ? std::max(0, std::atoi(argv[2])) : 300;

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
  if (run.search_ms.empty() || run.engine_ms.empty()) return 1;

  const std::string all =
      run.engine_all_ms < 0 ? "null" : engine_count(run.engine_all, G_MAXUINT - 1);
  char all_ms[32] = "null";
  if (run.engine_all_ms >= 0) std::snprintf(all_ms, sizeof all_ms, "%.1f", run.engine_all_ms);
  std::printf(
      "{\"page_bytes\":%zu,\"rounds\":%d,\"panel_counter\":\"%s\",\"first_open_ms\":%.1f,"
      "\"first_open_to_frame_ms\":%.1f,\"panel_search_median_ms\":%.1f,"
      "\"panel_search_longest_ms\":%.1f,\"panel_to_frame_median_ms\":%.1f,"
      "\"panel_to_frame_longest_ms\":%.1f,\"engine_count_capped\":%s,"
      "\"engine_count_capped_median_ms\":%.1f,\"ratio_panel_to_engine\":%.3f,"
      "\"engine_count_all\":%s,\"engine_count_all_ms\":%s,\"engine_count_all_limit_s\":%d}\n",
      page.size(), run.rounds, run.panel_counter.c_str(), run.open_ms, run.open_frame_ms,
      median(run.search_ms), longest(run.search_ms), median(run.frame_ms), longest(run.frame_ms),
      engine_count(run.engine_capped, kPanelCap).c_str(), median(run.engine_ms),
      median(run.frame_ms) / median(run.engine_ms), all.c_str(), all_ms, run.full_limit_s);
  return 0;
}
