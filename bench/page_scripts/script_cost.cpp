// What the app's page scripts add to a page load: the time from asking the engine to load a
// realistic page to its load event (measured on the native side, so the same overhead is in both)
// (about 300 KB with 2,000 links), in a web view with every script of the app's injection table and
// in one with none, loads alternating in one run. Prints one JSON line with the medians and exits.
//
// With --against DIR, a third web view gets the same table with each script's text read from
// DIR/<name>.js where that file exists (the generated scripts of another build, such as
// build/release/src/page_scripts/generated/js of an earlier commit), so that two versions of the
// scripts are compared within one run.
//
//   WEBKIT_DISABLE_COMPOSITING_MODE=1 xvfb-run -a
//   build/release/bench/page_scripts/vimo-bench-page-scripts [loads] [--against DIR]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/config/wrapper_config.h"
#include "app/window/window_builder.h"
#include "page_scripts/page_scripts.h"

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

// One web view and its load times: no scripts, the app's scripts, or another version of them.
struct Arm {
  WebKitWebView* view = nullptr;
  std::vector<double> ms;
};

struct Run {
  std::vector<Arm> arms;
  std::string page;
  int loads = 0;
  int done = 0;
  gint64 started_us = 0;
};

// Rounds rotate the order of the views (AB BA AB ... with two), so that none always loads first.
Arm& arm_in_turn(Run& run) {
  const int count = static_cast<int>(run.arms.size());
  const int round = run.done / count;
  const int position = run.done % count;
  const int index = round % 2 == 0 ? position : count - 1 - position;
  return run.arms[static_cast<size_t>(index)];
}

void load_next(Run& run);

void on_loaded(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  const double ms = static_cast<double>(g_get_monotonic_time() - run.started_us) / 1000.0;
  // The view that just reported is the one whose turn it was.
  arm_in_turn(run).ms.push_back(ms);
  run.done++;
  if (run.done == static_cast<int>(run.arms.size()) * run.loads) {
    gtk_main_quit();
    return;
  }
  load_next(run);
}

void load_next(Run& run) {
  run.started_us = g_get_monotonic_time();
  webkit_web_view_load_html(arm_in_turn(run).view, run.page.c_str(), kOrigin);
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The table with each embedded script's text replaced by DIR/<name>.js where that file exists.
std::vector<vimo::shell::UserScript> scripts_from(const std::string& dir,
                                                  std::vector<vimo::shell::UserScript> scripts) {
  for (auto& script : scripts) {
    for (const auto* embedded : vimo::page_js::kAll) {
      if (embedded->text != script.source) continue;
      if (auto text = read_file(dir + "/" + std::string(embedded->name) + ".js")) {
        script.source = *text;
      } else {
        std::fprintf(stderr, "%s/%s.js is missing: that script keeps this build's text\n",
                     dir.c_str(), std::string(embedded->name).c_str());
      }
      break;
    }
  }
  return scripts;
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
  int loads = 60;
  std::optional<std::string> against;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--against") == 0 && i + 1 < argc) {
      against = argv[++i];
    } else {
      loads = std::max(2, std::atoi(argv[i]));
    }
  }
  Run run;
  run.page = make_page();

  vimo::config::VimoConfig wrapper;
  vimo::config::WindowConfig window;
  window.url = kOrigin;
  wrapper.windows.push_back(window);
  const std::string page_object = R"({"url":"https://bench.vimo.test/","zoom":100})";
  const auto scripts = vimo::page_scripts(wrapper, page_object);
  run.arms.push_back({make_view(run, scripts), {}});
  run.arms.push_back({make_view(run, {}), {}});
  if (against) run.arms.push_back({make_view(run, scripts_from(*against, scripts)), {}});

  // Warm the engines up before anything counts: the first loads pay for the web processes.
  run.loads = 4;
  load_next(run);
  gtk_main();
  for (auto& arm : run.arms)
    arm.ms.clear();
  run.done = 0;
  run.loads = loads;
  load_next(run);
  gtk_main();

  const double with = median(run.arms[0].ms);
  const double without = median(run.arms[1].ms);
  std::printf(
      "{\"page_bytes\":%zu,\"loads_each\":%d,\"median_ms_without_scripts\":%.2f,"
      "\"median_ms_with_scripts\":%.2f,\"added_ms_median\":%.2f,\"p90_ms_without_scripts\":%.2f,"
      "\"p90_ms_with_scripts\":%.2f",
      run.page.size(), run.loads, without, with, with - without, percentile90(run.arms[1].ms),
      percentile90(run.arms[0].ms));
  if (against) {
    const double other = median(run.arms[2].ms);
    std::printf(",\"median_ms_with_other_scripts\":%.2f,\"added_ms_median_other\":%.2f", other,
                other - without);
  }
  std::printf("}\n");
  return 0;
}
