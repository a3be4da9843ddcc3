/*
 * Checks how an extension's page becomes a URL, which page counts as its options page, and how
 * Pages opens, raises and reloads the windows showing such pages. The fixture writes extension
 * folders into a temporary directory, builds a Host over them whose loading steps the test
 * finishes by hand, and gives Pages an opener that records the spec it gets and returns a
 * FakeWindow. The tests then compare the recorded specs, the window counters and the text printed
 * on stderr. Folders have to be written before host() is called, because that is when they are
 * listed.
 */
#include "app/extensions/pages.h"
#include "step_executor.h"
#include "temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/extensions/manifest.h"
#include "base/json/record.h"

namespace vimo::extensions {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A slash at the start of the page is absorbed, so "/popup/p.html" does not give a double slash
// after the id. An escape such as "%20" is passed on unchanged, yet escapes count when looking for
// a way out of the folder: "%2e%2e" reads as ".." and is refused.
TEST(PageUrl, JoinsPagesThatStayInsideAndReadAsUrls) {
  const struct {
    const char* page;
    const char* url;  // nullptr: no page to show
  } cases[] = {
      {"options.html", "webkit-extension://my-ext/options.html"},
      {"/popup/p.html", "webkit-extension://my-ext/popup/p.html"},
      {"o.html?tab=2#top", "webkit-extension://my-ext/o.html?tab=2#top"},
      {"a%20b.html", "webkit-extension://my-ext/a%20b.html"},
      {"a b.html", nullptr},
      {"caf\xC3\xA9.html", nullptr},
      {"a\"b.html", nullptr},
      {"a\tb.html", nullptr},
      {"../secret.html", nullptr},
      {"ui/%2e%2e/x.html", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const auto url = page_url("my-ext", c.page);
    if (c.url) {
      EXPECT_EQ(url, std::string(c.url));
    } else {
      EXPECT_EQ(url, std::nullopt);
    }
  }
}

// A string at options_ui.page wins over options_page; a number there, or options_ui being a string
// itself, falls back to "old.html". The page "/" is a string, so it is chosen and then has nothing
// left once its slash is gone: the result is none, not the fallback.
TEST(OptionsPage, PrefersOptionsUiThenOptionsPage) {
  const struct {
    const char* manifest;
    const char* page;  // nullptr: none
  } cases[] = {
      {R"({"options_ui": {"page": "/ui.html"}, "options_page": "old.html"})", "ui.html"},
      {R"({"options_page": "//old.html"})", "old.html"},
      {R"({"options_ui": {"page": 5}, "options_page": "old.html"})", "old.html"},
      {R"({"options_ui": "ui.html", "options_page": "old.html"})", "old.html"},
      {R"({"options_ui": {"page": "/"}, "options_page": "old.html"})", nullptr},
      {R"({"browser_action": {"default_popup": "p.html"}})", nullptr},
      {R"([1])", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    auto manifest = parse_json(c.manifest);
    ASSERT_TRUE(manifest);
    const auto page = options_page(*manifest);
    if (c.page) {
      EXPECT_EQ(page, std::string(c.page));
    } else {
      EXPECT_EQ(page, std::nullopt);
    }
  }
}

// A page window as the shell would keep it: the test closes and minimizes it like a user.
struct FakeWindow final : shell::ExtensionPageWindow {
  // Minimized is modelled as shown false with iconified true, closed as both false. Pages has to
  // ask for both, since visible() alone cannot tell the two apart.
  bool shown = true;
  bool iconified = false;
  int raised = 0;
  int reloaded = 0;
  void reload() override { ++reloaded; }
  [[nodiscard]] bool visible() const override { return shown; }
  [[nodiscard]] bool minimized() const override { return iconified; }
  void bring_to_front() override {
    ++raised;
    iconified = false;
    shown = true;
  }
};

// Members are built from top to bottom and destroyed the other way round: root needs folder, the
// opener inside pages uses opened, windows and refuse, and the Host goes before the executor it
// was built with.
class ExtensionPages : public ::testing::Test {
 protected:
  void write(const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files) {
      fs::create_directories((root / path).parent_path());
      std::ofstream(root / path, std::ios::binary) << content;
    }
  }
  // A host over the written folders with every extension loaded, or none of them when `load`
  // is false.
  Host& host(bool load = true, bool incognito = false) {
    // A second call destroys the earlier Host, which leaves references returned before it
    // dangling.
    m_host = std::make_unique<Host>(executor, root, unpacked(root), incognito, nullptr);
    if (load) {
      for (std::size_t i = 0; i < executor.workers(); ++i)
        executor.finish_worker(i);
    }
    return *m_host;
  }
  // Returns what show_page printed, so an empty string means that nothing was reported. The host
  // is a pointer because having none is one of the cases.
  std::string show(const Host* on, const std::optional<std::string>& page, const std::string& id) {
    ::testing::internal::CaptureStderr();
    pages.show_page(on, page, id);
    return ::testing::internal::GetCapturedStderr();
  }

  vimo::testing::TempDir folder;
  const fs::path root = folder.path();
  StepExecutor executor;
  // A test may clear the specs to count afresh, while windows keeps growing, so the indexes of the
  // two can differ.
  std::vector<shell::ExtensionPageSpec> opened;
  std::vector<std::shared_ptr<FakeWindow>> windows;
  bool refuse = false;
  Permissions permissions;
  Pages pages{
      [this](shell::ExtensionPageSpec spec) -> Result<std::shared_ptr<shell::ExtensionPageWindow>> {
        if (refuse) return fail(std::string("no display"));
        opened.push_back(spec);
        // The test keeps a shared pointer to the window it hands out, so it can close or minimize
        // that window and read its counters later.
        windows.push_back(std::make_shared<FakeWindow>());
        windows.back()->raised = 0;
        return std::shared_ptr<shell::ExtensionPageWindow>(windows.back());
      },
      permissions};

 private:
  std::unique_ptr<Host> m_host;
};

constexpr const char* kLocalised =
    R"({"manifest_version": 2, "name": "__MSG_title__", "default_locale": "en",
        "browser_action": {"default_popup": "/popup.html"},
        "options_ui": {"page": "settings/options.html"}})";

TEST_F(ExtensionPages, OneWindowPerPageBroughtBackUntilClosed) {
  // The message key is "TITLE" while the name asks for "title", so the expected title holds only
  // if keys are matched without regard to case.
  write({{"My Ext/manifest.json", kLocalised},
         {"My Ext/_locales/en/messages.json", R"({"TITLE": {"message": "Shown name"}})"}});
  const Host& on = host(/*load=*/true, /*incognito=*/true);
  const auto page = open_page(&on, "My Ext");
  ASSERT_EQ(page, std::string("popup.html"));

  EXPECT_THAT(show(&on, page, "My Ext"), IsEmpty());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].extension_id, "My Ext");
  EXPECT_EQ(opened[0].title, "Shown name");
  // The id has capitals and a space, so the host part is built from its bytes: "x" and then two
  // hex digits for each, 4d for "M", 79 for "y", 20 for the space and so on.
  EXPECT_EQ(opened[0].url, "webkit-extension://x4d7920457874/popup.html");
  EXPECT_EQ(std::pair(opened[0].width, opened[0].height), std::pair(420, 620));
  EXPECT_TRUE(opened[0].ephemeral);
  EXPECT_FALSE(opened[0].clipboard_read);
  EXPECT_EQ(windows[0]->raised, 1);

  // Asked again while open, and again while minimized: the same window comes forward.
  show(&on, page, "My Ext");
  windows[0]->iconified = true;
  windows[0]->shown = false;
  show(&on, page, "My Ext");
  EXPECT_EQ(opened.size(), 1u);
  // One for opening, one for asking while visible, one for asking while minimized.
  EXPECT_EQ(windows[0]->raised, 3);
  EXPECT_FALSE(windows[0]->iconified);

  // The options page the extension asks for is another window beside it.
  show(&on, std::nullopt, "My Ext");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1].url, "webkit-extension://x4d7920457874/settings/options.html");

  // Once the user has closed it, a fresh window loads the page again.
  windows[0]->shown = false;
  show(&on, page, "My Ext");
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[2].url, opened[0].url);
}

// The clipboard is open to a page for what the extension holds: what its manifest asks for
// (optional permissions are granted at once) less what it gave back; an entry that is not that
// exact string asks for nothing.
TEST_F(ExtensionPages, PagesUseTheClipboardAsTheirManifestRequires) {
  struct Case {
    const char* id;
    const char* permissions;
    bool read;
    bool write;
  };
  const Case cases[] = {
      {"none", R"("permissions": ["storage"])", false, false},
      {"read", R"("permissions": ["clipboardRead", "activeTab"])", true, false},
      {"write", R"("permissions": ["clipboardWrite"])", false, true},
      {"both", R"("permissions": ["clipboardWrite", "clipboardRead"])", true, true},
      {"optional", R"("optional_permissions": ["clipboardRead", "clipboardWrite"])", true, true},
      {"odd", R"("permissions": [{"clipboardRead": true}, "ClipboardWrite"])", false, false},
  };
  for (const Case& c : cases) {
    write({{std::string(c.id) + "/manifest.json",
            std::string(R"({"manifest_version": 2, "name": "N", "options_page": "o.html", )") +
                c.permissions + "}"}});
  }
  const Host& on = host();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    opened.clear();
    EXPECT_THAT(show(&on, std::nullopt, c.id), IsEmpty());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].clipboard_read, c.read);
    EXPECT_EQ(opened[0].clipboard_write, c.write);
  }

  // Given back, an optional permission no longer opens the clipboard to the next page.
  const shell::HostedExtension* optional = on.loaded("optional");
  ASSERT_NE(optional, nullptr);
  // The fixture's permissions object is also the one given to Pages, so what is removed here shows
  // in the next spec.
  ASSERT_TRUE(permissions.handle(
      *optional, "permissions.remove",
      json::read(R"([{"permissions": ["clipboardWrite"]}])", json::any()).value()));
  // A window still open would only be raised, and no new spec would be recorded to look at.
  for (const auto& window : windows)
    window->shown = false;
  opened.clear();
  show(&on, std::nullopt, "optional");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].clipboard_read);
  EXPECT_FALSE(opened[0].clipboard_write);
}

// Reloading goes by extension id and reaches windows that are visible or minimized. Windows 0 and
// 1 belong to "a" and window 2 to "b", whose count has to stay at 0.
TEST_F(ExtensionPages, AReloadedExtensionsOpenWindowsLoadTheirPagesAgain) {
  write({{"a/manifest.json", kLocalised},
         {"a/_locales/en/messages.json", R"({"title": {"message": "A"}})"},
         {"b/manifest.json", kLocalised},
         {"b/_locales/en/messages.json", R"({"title": {"message": "B"}})"}});
  const Host& on = host();
  show(&on, std::string("popup.html"), "a");
  show(&on, std::nullopt, "a");
  show(&on, std::string("popup.html"), "b");
  ASSERT_EQ(windows.size(), 3u);
  // The options window is minimized (still there), the popup of "a" was closed.
  windows[1]->iconified = true;
  windows[1]->shown = false;
  pages.reload("a");
  EXPECT_EQ(windows[0]->reloaded, 1);
  EXPECT_EQ(windows[1]->reloaded, 1);
  EXPECT_EQ(windows[2]->reloaded, 0);
  windows[0]->shown = false;
  pages.reload("a");
  EXPECT_EQ(windows[0]->reloaded, 1);
  EXPECT_EQ(windows[1]->reloaded, 2);
}

TEST_F(ExtensionPages, ExtensionsThatCannotShowAPageOnlyGetTheirLine) {
  // The three failures differ in kind: "plain" names no page, "spaced" names one whose raw space
  // page_url refuses, and "broken" lists a script that is not written, so it does not load.
  write({{"plain/manifest.json", R"({"manifest_version": 3, "name": "Plain"})"},
         {"spaced/manifest.json",
          R"({"manifest_version": 3, "name": "S", "options_page": "my options.html"})"},
         {"broken/manifest.json", R"({"manifest_version": 3, "name": "B", "options_page": "o.html",
             "content_scripts": [{"matches": ["<all_urls>"], "js": ["missing.js"]}]})"},
         {"fine/manifest.json",
          R"({"manifest_version": 3, "name": "F", "options_page": "o.html",
              "optional_permissions": ["clipboardRead"]})"}});
  const struct {
    std::optional<std::string> page;
    std::string id;
    std::string line;
  } cases[] = {
      {std::nullopt, "plain", "[Vimo] The extension plain has no page to show\n"},
      {"my options.html", "spaced", "[Vimo] The extension spaced has no page to show\n"},
      {std::nullopt, "spaced", "[Vimo] The extension spaced has no page to show\n"},
      {"o.html", "broken", "[Vimo] The extension broken is not loaded\n"},
      {std::nullopt, "nobody", "[Vimo] The extension nobody is not loaded\n"},
  };
  ::testing::internal::CaptureStderr();
  // Loading gets a capture of its own, ended before show() starts another, since GoogleTest allows
  // one stderr capture at a time. It also keeps messages about "broken" out of the compared lines.
  const Host& on = host();
  ::testing::internal::GetCapturedStderr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(show(&on, c.page, c.id), c.line);
  }
  EXPECT_THAT(opened, IsEmpty());
  // The catalogue has the spaced page; an extension without one has no menu page.
  EXPECT_EQ(open_page(&on, "spaced"), std::string("my options.html"));
  EXPECT_EQ(open_page(&on, "plain"), std::nullopt);
  EXPECT_EQ(open_page(&on, "nobody"), std::nullopt);
  EXPECT_EQ(open_page(nullptr, "fine"), std::nullopt);

  // Without a host nothing happens at all; a window the shell cannot make is reported.
  EXPECT_THAT(show(nullptr, "o.html", "fine"), IsEmpty());
  refuse = true;
  EXPECT_THAT(show(&on, "o.html", "fine"),
              HasSubstr("Could not open the page of the extension fine: no display"));
  refuse = false;
  EXPECT_THAT(show(&on, "o.html", "fine"), IsEmpty());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].title, "F");
  EXPECT_FALSE(opened[0].ephemeral);
  // What it may ask for is granted already: its page may read the clipboard.
  EXPECT_TRUE(opened[0].clipboard_read);
}

// The same Host answers differently before and after its worker step finishes, so the loaded state
// is looked up on each call.
TEST_F(ExtensionPages, AnExtensionStillLoadingIsNotLoaded) {
  write({{"slow/manifest.json",
          R"({"manifest_version": 2, "name": "S", "options_page": "o.html"})"}});
  const Host& on = host(/*load=*/false);
  EXPECT_EQ(show(&on, std::nullopt, "slow"), "[Vimo] The extension slow is not loaded\n");
  executor.finish_worker(0);
  EXPECT_THAT(show(&on, std::nullopt, "slow"), IsEmpty());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].url, "webkit-extension://slow/o.html");
}

}  // namespace
}  // namespace vimo::extensions
