// The download ports over the shell's interfaces.
#include "app/download/shell_ports.h"

#include <gtest/gtest.h>

#include "fake_shell.h"

namespace vimo::download {
namespace {

using vimo::testing::FakeApp;

TEST(ShellPorts, WindowViewReachesTheWebViewUntilTheWindowGoes) {
  FakeApp app("/home/u");
  shell::WindowSpec spec;
  spec.label = "vimo";
  spec.url = "https://app.test/home";
  ASSERT_TRUE(app.create_window(spec));
  std::shared_ptr<shell::Window> window = app.window("vimo");

  // Only this query is set. The other one stays empty, which the all_cookies check further down
  // depends on.
  CookieQueries cookies;
  cookies.cookies_for_url = [](shell::WebView&, const std::string& url,
                               CookieQueries::Reply reply) {
    // The address asked about goes into the cookie's value, so the check on the value shows that
    // the view passed it through unchanged.
    reply(std::vector<Cookie>{Cookie{"for", url, std::nullopt, std::nullopt, false, std::nullopt}});
  };
  WindowDownloadView view(window, cookies);

  std::optional<std::string> shown;
  view.page_url([&](std::optional<std::string> url) { shown = std::move(url); });
  EXPECT_EQ(shown, "https://app.test/home");
  // Starting from a failure means that a success can only have come from the callback.
  Status toast = fail(std::string("not called"));
  view.evaluate_script("vimoToast(\"x\");", [&](Status s) { toast = s; });
  EXPECT_TRUE(toast);
  EXPECT_EQ(app.fake_window("vimo")->view.scripts.back(), "vimoToast(\"x\");");

  Result<std::vector<Cookie>> got = fail(std::string("not called"));
  view.cookies_for_url("https://app.test/f", [&](auto r) { got = std::move(r); });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->at(0).value, "https://app.test/f");
  // A question the shell has no answer for fails rather than hanging the download.
  view.all_cookies([&](auto r) { got = std::move(r); });
  EXPECT_FALSE(got);

  // Once the window is gone every question gets its empty answer.
  WindowDownloadView orphan(std::weak_ptr<shell::Window>{}, cookies);
  // The variable still holds the first view's address, so an empty value here shows that the
  // callback ran and overwrote it.
  orphan.page_url([&](std::optional<std::string> url) { shown = std::move(url); });
  EXPECT_EQ(shown, std::nullopt);
  // The earlier success is still stored in toast, so the failure below has to come from this call.
  orphan.evaluate_script("x", [&](Status s) { toast = s; });
  EXPECT_FALSE(toast);
  orphan.cookies_for_url("https://app.test/f", [&](auto r) { got = std::move(r); });
  EXPECT_FALSE(got);

  // The lookup goes by window label: "vimo" was created above, "vimo-3" never was.
  EXPECT_TRUE(app_window_lookup(app)("vimo"));
  EXPECT_FALSE(app_window_lookup(app)("vimo-3"));
}

TEST(ShellPorts, FoldersComeFromTheApp) {
  FakeApp app("/home/u");
  ShellUserFolders folders(app);
  EXPECT_EQ(folders.xdg_download_dir(), "/home/u/Downloads");
  EXPECT_EQ(folders.home_dir().value(), "/home/u");
}

}  // namespace
}  // namespace vimo::download
