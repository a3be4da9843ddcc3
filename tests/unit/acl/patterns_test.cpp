#include "shell/acl/patterns.h"

#include <gtest/gtest.h>

namespace vimo::acl {
namespace {

TEST(LabelPattern, MatchesStarAsAnyRun) {
  struct Case {
    std::string_view pattern;
    std::string_view label;
    bool matches;
  };
  const Case cases[] = {
      {"vimo", "vimo", true},
      {"vimo", "vimo-1", false},
      {"vimo", "Vimo", false},
      {"vimo-*", "vimo-3", true},
      {"vimo-*", "vimo-popup-2", true},
      {"vimo-*", "vimo-", true},
      {"vimo-*", "vimo", false},
      {"vimo-*", "xvimo-1", false},
      {"*", "", true},
      {"*", "anything", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a*b", "abab", true},
      {"a*b", "abx", false},
      {"*-popup-*", "vimo-popup-12", true},
      {"", "", true},
      {"", "vimo", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " / " << c.label;
  }
}

TEST(SplitUrl, SplitsEngineUrls) {
  struct Case {
    std::string_view url;
    bool ok;
    std::string_view scheme, host, port, path;
  };
  const Case cases[] = {
      {"https://todoist.com/app?x=1#y", true, "https", "todoist.com", "", "/app"},
      {"https://user:pw@todoist.com:8443/", true, "https", "todoist.com", "8443", "/"},
      {"http://[::1]:8080/a/b", true, "http", "[::1]", "8080", "/a/b"},
      {"http://[::1]/", true, "http", "[::1]", "", "/"},
      {"vimo://localhost/index.html", true, "vimo", "localhost", "", "/index.html"},
      {"https://example.com", true, "https", "example.com", "", ""},
      {"https://example.com?q", true, "https", "example.com", "", ""},
      // A backslash ends the authority, so the text after '@' never becomes the host.
      {"https://evil.com\\@todoist.com/", true, "https", "evil.com", "", "\\@todoist.com/"},
      {"https://evil.com/@todoist.com/", true, "https", "evil.com", "", "/@todoist.com/"},
      {"about:blank", false, "", "", "", ""},
      {"data:text/html,hi", false, "", "", "", ""},
      {"://x/", false, "", "", "", ""},
      {"1http://x/", false, "", "", "", ""},
      {"http://x:8o/", false, "", "", "", ""},
      {"http://[::1/", false, "", "", "", ""},
      {"http://[::1]x/", false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    UrlParts parts;
    ASSERT_EQ(split_url(c.url, parts), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(parts.scheme, c.scheme) << c.url;
    EXPECT_EQ(parts.host, c.host) << c.url;
    EXPECT_EQ(parts.port, c.port) << c.url;
    EXPECT_EQ(parts.path, c.path) << c.url;
  }
}

TEST(RemoteUrlPattern, ParsesToCanonicalComponents) {
  struct Case {
    std::string_view text;
    std::string_view protocol, hostname, port, prefix;
    bool wildcard;
  };
  const Case cases[] = {
      {"https://todoist.com/*", "https", "todoist.com", "", "/", true},
      {"https://example.com:8443/*", "https", "example.com", "8443", "/", true},
      // The default port is no port, as for the pages it is compared with.
      {"https://example.com:443/*", "https", "example.com", "", "/", true},
      {"http://[\\:\\:1]:8080/*", "http", "[::1]", "8080", "/", true},
      {"HTTPS://EXAMPLE.com/*", "https", "example.com", "", "/", true},
      {"https://b\xc3\xbc"
       "cher.example/*",
       "https", "xn--bcher-kva.example", "", "/", true},
      {"http://127.0.0.1/app", "http", "127.0.0.1", "", "/app", false},
  };
  for (const Case& c : cases) {
    auto pattern = RemoteUrlPattern::parse(c.text);
    ASSERT_TRUE(pattern) << c.text << ": " << pattern.error();
    EXPECT_EQ(pattern->text(), c.text);
    EXPECT_EQ(pattern->protocol(), c.protocol) << c.text;
    EXPECT_EQ(pattern->hostname(), c.hostname) << c.text;
    EXPECT_EQ(pattern->port(), c.port) << c.text;
    EXPECT_EQ(pattern->path_prefix(), c.prefix) << c.text;
    EXPECT_EQ(pattern->path_wildcard(), c.wildcard) << c.text;
  }
}

TEST(RemoteUrlPattern, RefusesWhatIsNotALiteralOriginPattern) {
  const std::string_view cases[] = {
      "todoist.com/*",                // no protocol
      "http*://todoist.com/*",        // wildcard protocol
      "https://*.todoist.com/*",      // wildcard host
      "https://(a|b).todoist.com/*",  // group in the host
      "https://[::1]/*",              // unescaped ':' in an IPv6 host
      "https://user@todoist.com/*",   // user information
      "https://todoist.com:http/*",   // named port
      "https://todoist.com:/*",       // empty port
      "https://todoist.com:99999/*",  // port out of range (URL parser)
      "https://todoist.com",          // no pathname
      "https://todoist.com/:id",      // named group in the pathname
      "https://todoist.com/*/x",      // wildcard before the end
      "https://todoist.com/*?q",      // search
      "https:///*",                   // empty host
      "https://exa mple.com/*",       // forbidden host code point (URL parser)
      "https://todoist.com\\",        // dangling escape
  };
  for (std::string_view text : cases) {
    auto pattern = RemoteUrlPattern::parse(text);
    ASSERT_FALSE(pattern) << text;
    EXPECT_EQ(pattern.error().rfind("Invalid URL pattern `" + std::string(text) + "`: ", 0), 0u)
        << pattern.error();
  }
}

TEST(RemoteUrlPattern, MatchesOnlyTheSameOriginAndPath) {
  auto origin = RemoteUrlPattern::parse("https://todoist.com/*");
  auto with_port = RemoteUrlPattern::parse("http://[\\:\\:1]:8080/*");
  auto exact = RemoteUrlPattern::parse("https://todoist.com/app");
  ASSERT_TRUE(origin && with_port && exact);
  struct Case {
    const RemoteUrlPattern& pattern;
    std::string_view url;
    bool matches;
  };
  const Case cases[] = {
      {*origin, "https://todoist.com/", true},
      {*origin, "https://todoist.com/app/today?x#y", true},
      {*origin, "https://someone:secret@todoist.com/app", true},
      {*origin, "http://todoist.com/app", false},
      {*origin, "https://todoist.com:8443/app", false},
      {*origin, "https://www.todoist.com/app", false},
      {*origin, "https://todoist.com.evil.example/app", false},
      {*origin, "https://evil.example/?https://todoist.com/", false},
      {*origin, "https://evil.example\\@todoist.com/", false},
      {*origin, "https://todoist.com@evil.example/", false},
      {*origin, "wss://todoist.com/", false},
      {*origin, "about:blank", false},
      {*origin, "", false},
      {*with_port, "http://[::1]:8080/x", true},
      {*with_port, "http://[::1]/x", false},
      {*with_port, "http://[::2]:8080/x", false},
      {*exact, "https://todoist.com/app", true},
      {*exact, "https://todoist.com/app?q=1", true},
      {*exact, "https://todoist.com/app/x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.pattern.matches(c.url), c.matches) << c.pattern.text() << " / " << c.url;
  }
}

}  // namespace
}  // namespace vimo::acl
