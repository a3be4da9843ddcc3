/*
 * Checks how match patterns and globs decide which URLs an extension's content script applies to.
 * The pattern rows cover scheme, host, port and path, and the glob rows cover plain text.
 * ContentScriptFilter joins both kinds into one answer. The tests walk tables and trace the
 * current row, so a failure shows the input behind it.
 */
#include "base/webext/match_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vimo::extensions {
namespace {

// Pass only URLs that parse: EXPECT_TRUE reports a bad one but does not stop the test, and
// ASSERT_TRUE cannot be used in a function that returns a value.
url::Url parsed(std::string_view text) {
  auto u = url::Url::parse(text);
  EXPECT_TRUE(u) << text;
  return *u;
}

TEST(MatchPattern, MatchesUrlsAsWebExtensionsDo) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  } cases[] = {
      {"<all_urls>", "https://example.com/", true},
      {"<all_urls>", "file:///home/u/a.html", true},
      {"<all_urls>", "ws://example.com/socket", true},
      {"<all_urls>", "about:blank", false},
      {"<all_urls>", "data:text/html,x", false},
      {"*://*/*", "http://a.test/x", true},
      {"*://*/*", "wss://a.test/x", true},
      {"*://*/*", "ftp://a.test/x", false},
      {"*://*/*", "file:///x", false},
      {"https://*/*", "http://a.test/", false},
      {"HTTPS://Example.COM/*", "https://example.com/a", true},
      {"https://example.com/*", "https://example.com.evil.test/", false},
      {"https://*.example.com/*", "https://example.com/", true},
      {"https://*.example.com/*", "https://a.b.example.com/x", true},
      {"https://*.example.com/*", "https://badexample.com/", false},
      {"https://*.example.com/*", "https://example.com.evil.test/", false},
      {"http://localhost/*", "http://localhost:8080/", true},
      {"http://localhost:8080/*", "http://localhost:8080/", true},
      {"http://localhost:8080/*", "http://localhost:8081/", false},
      {"http://localhost:80/*", "http://localhost/", true},
      {"http://localhost:*/*", "http://localhost:9/", true},
      {"http://[::1]:8080/*", "http://[::1]:8080/a", true},
      {"http://[::1]/*", "http://[::1]:1/a", true},
      {"http://127.0.0.1/*", "http://127.0.0.1/", true},
      {"https://bücher.example/*", "https://xn--bcher-kva.example/", true},
      {"https://example.com/docs/*", "https://example.com/docs/a/b", true},
      {"https://example.com/docs/*", "https://example.com/doc", false},
      {"https://example.com/a*b", "https://example.com/a/x?q=b", true},
      {"https://example.com/", "https://example.com/?q", false},
      {"https://example.com/", "https://example.com/#frag", true},
      {"file:///home/*", "file:///home/u/a.html", true},
      {"file:///home/*", "file:///etc/passwd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.url);
    auto pattern = MatchPattern::parse(c.pattern);
    ASSERT_TRUE(pattern) << pattern.error();
    EXPECT_EQ(pattern->matches(parsed(c.url)), c.matches);
  }
}

// A host star stands alone or leads as "*." before a name, so a*.b, *b.c and "*." are refused.
// 65536 is one past the highest port.
TEST(MatchPattern, RefusesMalformedPatterns) {
  for (const char* text :
       {"", "example.com", "https://example.com", "chrome://x/*", "https:///*", "https://a*.b/*",
        "https://*b.c/*", "https://*./*", "https://a:x/*", "https://a:65536/*", "https://a:/*",
        "file://host/*", "https://exa mple.com/*"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(MatchPattern::parse(text));
  }
}

// A glob must cover the whole text: on axbx, *x has to go past the first x to end on the last.
TEST(Glob, MatchesStarAndQuestionMark) {
  struct Case {
    const char* glob;
    const char* text;
    bool matches;
  } cases[] = {
      {"*", "", true},         {"", "", true},         {"", "a", false},
      {"a?c", "abc", true},    {"a?c", "ac", false},   {"*.example.com/*", "a.example.com/x", true},
      {"*b*b*", "abab", true}, {"*b*b*", "ab", false}, {"a*", "b", false},
      {"*x", "axbx", true},    {"*x", "axb", false},   {"**?", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.glob) + " " + c.text);
    EXPECT_EQ(glob_matches(c.glob, c.text), c.matches);
  }
  // A glob that would take exponential time with naive backtracking.
  EXPECT_FALSE(glob_matches("*a*a*a*a*a*a*a*a*a*b", std::string(5000, 'a')));
}

// A URL needs a match pattern and one of the include globs, and either kind of exclude overrules
// them.
TEST(ContentScriptFilter, CombinesMatchesExcludesAndGlobs) {
  const auto patterns = [](std::vector<const char*> texts) {
    std::vector<MatchPattern> out;
    for (const char* t : texts)
      out.push_back(*MatchPattern::parse(t));
    return out;
  };
  ContentScriptFilter filter;
  filter.matches = patterns({"https://*.example.com/*"});
  filter.exclude_matches = patterns({"https://admin.example.com/*"});
  filter.include_globs = {"*/docs/*", "*/wiki/*"};
  // The ? is the glob's one-character wildcard, which the URL's own question mark satisfies.
  filter.exclude_globs = {"*?print=1*"};
  struct Case {
    const char* url;
    bool applies;
  } cases[] = {
      {"https://www.example.com/docs/a", true},
      {"https://www.example.com/wiki/b", true},
      {"https://www.example.com/blog/c", false},
      {"https://admin.example.com/docs/a", false},
      {"https://www.example.com/docs/a?print=1", false},
      {"https://other.test/docs/a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(filter.applies(parsed(c.url)), c.applies);
  }
  // Without match patterns the filter applies nowhere, not everywhere.
  EXPECT_FALSE(ContentScriptFilter{}.applies(parsed("https://www.example.com/")));
}

}  // namespace
}  // namespace vimo::extensions
