/*
 * Checks how the configured web windows turn into access for remote pages. origin_patterns reduces
 * window URLs to one pattern per origin, make_remote_capability joins those patterns with the
 * permissions of the embedded capability document, and add_remote_capability registers the result
 * in an AccessControl. The tests follow that path: first the patterns and their errors, then the
 * capability, then the decisions that check makes for a command, a label and a page. The
 * ConfiguredSite fixture runs the whole sequence on a fresh context before each of its tests.
 */
#include "app/config/remote_capability.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config/app_context.h"
#include "app/config/embedded.h"

namespace vimo::config {
namespace {

// Sets only the URL and its type; the other fields keep their defaults. The type defaults to web
// because windows of other types yield no pattern.
WindowConfig window(std::string url, std::string url_type = "web") {
  WindowConfig w;
  w.url = std::move(url);
  w.url_type = std::move(url_type);
  return w;
}

TEST(OriginPatterns, OnePatternPerWebOrigin) {
  struct Case {
    const char* name;
    std::vector<WindowConfig> windows;
    std::vector<std::string> patterns;
  };
  // Patterns keep the order in which their origins first appear, and a repeated origin adds
  // nothing. The default port is dropped, so https with :443 gives the same pattern as without it,
  // while 8443 stays. Colons inside an IPv6 host are escaped because a bare colon has a meaning of
  // its own in a URL pattern.
  const Case cases[] = {
      {"the embedded site", {window("https://todoist.com/app")}, {"https://todoist.com/*"}},
      {"default port written out",
       {window("https://todoist.com:443/app")},
       {"https://todoist.com/*"}},
      {"other port", {window("https://todoist.com:8443/app")}, {"https://todoist.com:8443/*"}},
      {"IPv6 loopback", {window("http://[::1]:8080/")}, {"http://[\\:\\:1]:8080/*"}},
      {"IPv4", {window("http://127.0.0.1:5173/index.html")}, {"http://127.0.0.1:5173/*"}},
      {"normalized case and IDNA",
       {window("HTTPS://B\xC3\xBC"
               "cher.Example/x")},
       {"https://xn--bcher-kva.example/*"}},
      {"path, query, fragment and user dropped",
       {window("https://me:pw@todoist.com/app?x=1#top")},
       {"https://todoist.com/*"}},
      {"same origin twice",
       {window("https://todoist.com/app"), window("https://todoist.com/other")},
       {"https://todoist.com/*"}},
      {"other port and scheme of the same host",
       {window("https://todoist.com/app"), window("https://todoist.com:8443/"),
        window("http://todoist.com/")},
       {"https://todoist.com/*", "https://todoist.com:8443/*", "http://todoist.com/*"}},
      {"local windows are not examined",
       {window("not a url at all", "local"), window("https://todoist.com/app")},
       {"https://todoist.com/*"}},
      {"only exactly \"web\" counts", {window("data:,x", "Web")}, {}},
      {"no windows", {}, {}},
  };
  for (const Case& c : cases) {
    auto patterns = origin_patterns(c.windows);
    ASSERT_TRUE(patterns) << c.name << ": " << patterns.error();
    EXPECT_EQ(*patterns, c.patterns) << c.name;
  }
}

TEST(OriginPatterns, RefusesWhatIsNotALiteralHttpOrigin) {
  struct Case {
    std::string url;
    std::string error;  // empty: the URL parser's own text
  };
  const Case cases[] = {
      {"data:text/html,hi", "Remote IPC requires a hostname"},
      {"mailto:someone@todoist.com", "Remote IPC requires a hostname"},
      {"file:///tmp/index.html", "Remote IPC requires a hostname"},
      {"ws://todoist.com/socket", "Remote IPC requires a literal HTTP or HTTPS origin"},
      {"file://server/share", "Remote IPC requires a literal HTTP or HTTPS origin"},
      {"https://*.todoist.com/", "Remote IPC requires a literal HTTP or HTTPS origin"},
      {"https://to(do)ist.com/", "Remote IPC requires a literal HTTP or HTTPS origin"},
      {"https://{a}.com/", "Remote IPC requires a literal HTTP or HTTPS origin"},
      {"not a url", ""},
      {"https://exa mple.com/", ""},
  };
  for (const Case& c : cases) {
    // A good window before the bad one changes nothing: the whole step fails.
    auto patterns = origin_patterns({window("https://todoist.com/app"), window(c.url)});
    ASSERT_FALSE(patterns) << c.url;
    if (!c.error.empty()) {
      EXPECT_EQ(patterns.error(), c.error) << c.url;
    } else {
      EXPECT_FALSE(patterns.error().empty()) << c.url;
    }
  }
}

TEST(RemoteCapability, IsTheCompiledCapabilityForTheConfiguredOrigins) {
  const std::string_view document = embedded_documents().capability;
  auto made = make_remote_capability({window("https://todoist.com/app")}, document);
  ASSERT_TRUE(made) << made.error();
  // There are two layers: the outer result reports failure, and the inner optional tells whether
  // any web window asked for a capability.
  ASSERT_TRUE(made->has_value());
  const acl::Capability capability = (*made)->build();
  auto compiled = acl::read_capability(document);
  ASSERT_TRUE(compiled);
  EXPECT_EQ(capability.identifier, "vimo-configured-origins");
  EXPECT_FALSE(capability.local);
  EXPECT_EQ(capability.remote_urls, std::vector<std::string>{"https://todoist.com/*"});
  EXPECT_EQ(capability.description, "Capability for the vimo app.");
  EXPECT_EQ(capability.webviews, (std::vector<std::string>{"vimo", "vimo-*"}));
  // The origins come from the windows, but the permissions must equal those of the document. The
  // fixed count catches the case where both lists shrink together.
  EXPECT_EQ(capability.permissions, compiled->permissions);
  EXPECT_EQ(capability.permissions.size(), 32u);

  // With local windows only, the step succeeds and yields no capability, so nothing is opened to
  // remote pages.
  auto none = make_remote_capability({window("index.html", "local")}, document);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// GoogleTest builds a new fixture object for each test, so one test's grants cannot reach another.
// A fatal failure in SetUp skips the test body, which therefore does not run on an empty
// m_context.
class ConfiguredSite : public ::testing::Test {
 protected:
  void SetUp() override {
    auto context = create_app_context();
    ASSERT_TRUE(context) << context.error();
    // Must come before the acl() call below, which dereferences the optional.
    m_context.emplace(std::move(*context));
    auto config = load_vimo_config();
    ASSERT_TRUE(config) << config.error();
    ASSERT_TRUE(add_remote_capability(acl(), config->windows, embedded_documents().capability));
  }
  acl::AccessControl& acl() { return m_context->access_control; }

  std::optional<AppContext> m_context;
};

TEST_F(ConfiguredSite, GainsEveryCommandInTheAppsWebViews) {
  const std::vector<std::string> commands = acl().allowed_commands();
  ASSERT_EQ(commands.size(), 50u);
  // The first label matches vimo exactly, the other two match through vimo-*. Path and fragment do
  // not affect the result. With 50 commands, 3 labels and 3 pages this makes 450 checks.
  for (std::string_view label : {"vimo", "vimo-1", "vimo-popup-3"}) {
    for (std::string_view page :
         {"https://todoist.com/app", "https://todoist.com/app/today#x", "https://todoist.com/"}) {
      for (const std::string& command : commands) {
        EXPECT_TRUE(acl().check(command, label, page)) << label << " " << page << " " << command;
      }
    }
  }
}

TEST_F(ConfiguredSite, OtherOriginsSchemesPortsAndLabelsGainNothing) {
  struct Case {
    std::string_view label;
    std::string_view page;
  };
  // Each case departs from the granted pair in its origin or its label. The configured origin does
  // not count inside a query or as the beginning of a longer host, and vimox matches neither vimo
  // nor vimo-*, which needs the hyphen.
  const Case cases[] = {
      {"vimo", "http://todoist.com/app"},
      {"vimo", "https://todoist.com:8443/app"},
      {"vimo", "https://www.todoist.com/app"},
      {"vimo", "https://todoist.com.example.org/app"},
      {"vimo", "https://example.org/?u=https://todoist.com/"},
      {"vimo", "wss://todoist.com/"},
      {"vimo", "about:blank"},
      {"other", "https://todoist.com/app"},
      {"vimox", "https://todoist.com/app"},
  };
  for (const Case& c : cases) {
    for (std::string_view command : {"download_file", "quit_app", "plugin:shell|open"}) {
      auto result = acl().check(command, c.label, c.page);
      ASSERT_FALSE(result) << c.label << " " << c.page << " " << command;
      EXPECT_EQ(result.error(), "Command " + std::string(command) + " not allowed by ACL");
    }
  }
  // Even the right origin in the right webview gets only the granted commands, and this one is not
  // among them.
  EXPECT_FALSE(acl().check("plugin:window|set_title", "vimo", "https://todoist.com/app"));
}

TEST(RemoteCapability, AFailingStepRegistersNothing) {
  auto context = create_app_context();
  ASSERT_TRUE(context) << context.error();
  const std::string_view document = embedded_documents().capability;
  // The first window alone would be accepted, so the refusal checked below shows that no origin is
  // registered unless all of them pass.
  auto status = add_remote_capability(
      context->access_control, {window("https://todoist.com/app"), window("ws://todoist.com/")},
      document);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Remote IPC requires a literal HTTP or HTTPS origin");
  EXPECT_FALSE(context->access_control.check("download_file", "vimo", "https://todoist.com/app"));

  // Here the origin is good and the document is at fault; column 16 is the digit 5. The context is
  // the same one as above, so the last check covers both failed calls.
  status = add_remote_capability(context->access_control, {window("https://todoist.com/app")},
                                 "{\"identifier\": 5}");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "invalid type: integer `5`, expected a string at line 1 column 16");
  EXPECT_FALSE(context->access_control.check("download_file", "vimo", "https://todoist.com/app"));
}

}  // namespace
}  // namespace vimo::config
