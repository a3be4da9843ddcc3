// The main window's first page as the application opens it with extensions that have background
// pages: it waits until every background page has run its scripts, or 3 seconds at most.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/config/app_context.h"
#include "app/config/embedded.h"
#include "app/extensions/host.h"
#include "app_fixture.h"

namespace vimo::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kStillLoading[] =
    "[Vimo] Extensions are still loading; opening the page without them\n";

config::VimoConfig with_extensions(const fs::path& folder) {
  auto wrapper = wrapper_config();
  wrapper.extensions_dir = folder.string();
  return wrapper;
}

// Two extensions with background pages (generated from scripts, and a page of its own) and one
// without, which nothing waits for.
void write_extensions(const fs::path& folder) {
  write_text(folder / "keeper/manifest.json",
             R"({"manifest_version": 2, "name": "k", "background": {"scripts": ["bg.js"]}})");
  write_text(folder / "keeper/bg.js", "");
  write_text(folder / "watcher/manifest.json",
             R"({"manifest_version": 2, "name": "w", "background": {"page": "bg.html"}})");
  write_text(folder / "watcher/bg.html", "<!doctype html>");
  write_text(folder / "plain/manifest.json", R"({"manifest_version": 2, "name": "p"})");
}

// What the API in a background page says once its scripts have run (or, from a frame of it,
// once that frame's have).
void announce(FakeExtensionView& view, std::uint64_t frame = 0) {
  shell::ExtensionSource source;
  source.extension_id = view.spec.extension_id;
  source.frame = frame;
  source.frame_url = view.spec.url;
  source.top_url = view.spec.url;
  source.extension_page = true;
  view.spec.on_request(view, source, R"({"method":"context.open","args":[]})",
                       [](const std::string&) {});
}

TEST(ExtensionBackgroundWiring, FirstPageWaitsForEveryBackgroundPageThreeSecondsAtMost) {
  const struct {
    const char* what;
    // Announcements, in order: the view's extension and the frame they come from.
    std::vector<std::pair<std::string, std::uint64_t>> announced;
    bool at_once;
  } cases[] = {
      {"both ready", {{"watcher", 0}, {"keeper", 0}}, true},
      {"one never loads", {{"keeper", 0}}, false},
      // A frame of the background page is not the page having run its own scripts.
      {"a frame only", {{"keeper", 0}, {"watcher", 4}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir extensions;
    write_extensions(extensions.path());
    AppHarness h(with_extensions(extensions.path()));
    auto main = h.open_main();
    ASSERT_TRUE(main);
    ::testing::internal::CaptureStderr();
    h.app.clock.run_until_idle();
    // Both extensions have loaded and their backgrounds started: the page still waits for them.
    ASSERT_EQ(h.app.extension_views.size(), 2u);
    EXPECT_EQ(h.app.extension_views[0]->spec.url,
              "webkit-extension://keeper/_generated_background_page.html");
    EXPECT_EQ(main->view.loads, (std::vector<std::string>{"about:blank"}));

    for (const auto& [id, frame] : c.announced) {
      for (const auto& view : h.app.extension_views) {
        if (view->spec.extension_id == id) announce(*view, frame);
      }
    }
    h.app.clock.run_until_idle();
    const std::vector<std::string> opened{"about:blank", "https://app.example.com/app"};
    if (c.at_once) {
      EXPECT_EQ(main->view.loads, opened);
    } else {
      h.app.clock.advance(extensions::kReadyLimit - std::chrono::milliseconds(1));
      EXPECT_EQ(main->view.loads, (std::vector<std::string>{"about:blank"}));
      h.app.clock.advance(std::chrono::milliseconds(1));
      EXPECT_EQ(main->view.loads, opened);
    }
    // A background that gets there late opens nothing again.
    for (const auto& view : h.app.extension_views)
      announce(*view);
    h.app.clock.advance(extensions::kReadyLimit);
    EXPECT_EQ(main->view.loads, opened);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.at_once ? "" : kStillLoading);
  }
}

// The backgrounds start as soon as the folders have been read, before the main window is made:
// the window waits for the read, and a second launch meanwhile is answered once it is there.
TEST(ExtensionBackgroundWiring, MainWindowIsMadeOnceTheBackgroundsHaveStarted) {
  for (const bool second_launch : {false, true}) {
    SCOPED_TRACE(second_launch ? "second launch while reading" : "read");
    TempDir dir;
    const fs::path folder = dir.path() / "extensions";
    write_extensions(folder);
    FakeApp app(dir.path());
    auto context = config::create_app_context();
    ASSERT_TRUE(context) << context.error();
    auto made =
        Application::create(app, app.facilities,
                            {shell_config(), with_extensions(folder), context->access_control,
                             config::embedded_documents().capability});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(app.fake_window("vimo"), nullptr);
    EXPECT_TRUE(app.extension_views.empty());
    if (second_launch) static_cast<shell::AppListener*>(made->get())->on_second_instance({}, "");

    app.clock.run_until_idle();
    auto main = app.fake_window("vimo");
    ASSERT_TRUE(main);
    EXPECT_EQ(app.extension_views.size(), 2u);
    EXPECT_EQ(main->view.loads, (std::vector<std::string>{"about:blank"}));
    EXPECT_EQ(main->visible, second_launch);
    // The limit on the wait has nothing left to do.
    app.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(app.windows().size(), 1u);
  }
}

// The main window's first page waits at "about:blank" only when there is something to wait for,
// and a first load deferred for basic authentication waits for the same. Either way the window is
// one of the extensions' tabs.
TEST(ExtensionBackgroundWiring, FirstPageSkipsTheBlankPageWhenNothingIsLoading) {
  const std::vector<std::string> direct{"https://app.example.com/app"};
  const std::vector<std::string> blank{"about:blank"};
  const std::vector<std::string> blank_then_site{"about:blank", "https://app.example.com/app"};
  const struct {
    const char* what;
    bool backgrounds;
    bool basic_auth;
    // The window is built by hand before the folders have been read.
    bool before_read;
    std::vector<std::string> loads;
  } cases[] = {
      {"no background page", false, false, false, direct},
      {"background pages still loading", true, false, false, blank},
      {"basic authentication", false, true, false, blank_then_site},
      {"basic authentication while background pages load", true, true, false, blank},
      {"built while the folders are read", false, false, true, blank_then_site},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path folder = dir.path() / "extensions";
    if (c.backgrounds) {
      write_extensions(folder);
    } else {
      write_text(folder / "plain/manifest.json", R"({"manifest_version": 2, "name": "p"})");
    }
    auto wrapper = with_extensions(folder);
    wrapper.basic_auth = c.basic_auth;
    FakeApp app(dir.path());
    auto context = config::create_app_context();
    ASSERT_TRUE(context) << context.error();
    Application application(app, app.facilities,
                            {shell_config(), wrapper, context->access_control,
                             config::embedded_documents().capability});
    if (c.before_read) {
      ASSERT_TRUE(application.windows().open_configured_window(
          application.state().wrapper_config, application.state().shell_config, "vimo"));
    } else {
      ASSERT_TRUE(application.start());
    }
    app.clock.run_until_idle();
    auto main = app.fake_window("vimo");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->view.loads, c.loads);
    EXPECT_EQ(application.extensions()->tabs().ids().size(), 1u);
  }
}

// An app window shows the site. A document there with an extension's address (which the engine
// hands the API of an extension's own page) gets no answer from the API, while the extension's
// content scripts in the same window do; and the window gets none of the extension's files,
// which its own views get.
TEST(ExtensionBackgroundWiring, AppWindowsAreNoExtensionsOwnViews) {
  TempDir extensions;
  write_extensions(extensions.path());
  AppHarness h(with_extensions(extensions.path()));
  auto main = h.open_main();
  ASSERT_TRUE(main);
  h.app.clock.run_until_idle();
  ASSERT_NE(h.app.extension_listener, nullptr);
  shell::ExtensionListener& listener = *h.app.extension_listener;
  const std::string page = "webkit-extension://keeper/_generated_background_page.html";
  std::vector<std::string> answers;
  const auto collect = [&](std::string text) { answers.push_back(std::move(text)); };
  const std::string query = R"({"method":"tabs.query","args":[{}]})";
  listener.on_extension_request(*main, {"keeper", 0, page, page, true}, query, collect);
  listener.on_extension_request(
      *main, {"keeper", 0, "https://app.example.com/app", "https://app.example.com/app", false},
      R"({"method":"storage.local.get","args":[{"k":1}]})", collect);
  h.app.clock.run_until_idle();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], R"({"error":"invalid request"})");
  EXPECT_EQ(answers[1], R"({"value":{"k":1}})");

  shell::ExtensionFileRequest file{"keeper", "bg.js", "", "https://app.example.com/app", "", ""};
  EXPECT_FALSE(listener.on_extension_file_request(file));
  file.view_origin = "webkit-extension://keeper/";
  EXPECT_TRUE(listener.on_extension_file_request(file));
  file.host = "nobody";
  EXPECT_FALSE(listener.on_extension_file_request(file));
}

}  // namespace
}  // namespace vimo::testing
