// Referer rule, trusted page address, the cookie filter for IP hosts and the Cookie header.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/download/request_headers.h"

namespace vimo::download {
namespace {

url::Url parse(const std::string& text) {
  auto parsed = url::Url::parse(text);
  if (!parsed) ADD_FAILURE() << "cannot parse " << text << ": " << parsed.error();
  return *parsed;
}

// With neither cookie nor user agent given, the outcome depends on the base and the request alone.
std::optional<std::string> referer(const std::optional<std::string>& base,
                                   const std::string& request) {
  return referer_of(build_download_headers(std::nullopt, std::nullopt, base, parse(request)));
}

TEST(BuildDownloadHeaders, RefererTable) {
  struct Case {
    std::optional<std::string> base;
    std::string request;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      // Same origin: the whole base, query kept, fragment and credentials gone.
      {"https://a.test/page?q=1#top", "https://a.test/file.pdf", "https://a.test/page?q=1"},
      {"https://user:pw@a.test/p", "https://a.test/f", "https://a.test/p"},
      {"http://a.test:8080/p?", "http://a.test:8080/f", "http://a.test:8080/p?"},
      // Other origin: only the origin and "/".
      {"https://a.test/page?q=1#top", "https://b.test/f", "https://a.test/"},
      {"http://a.test/page", "https://b.test/f", "http://a.test/"},
      {"http://a.test/page", "http://a.test:81/f", "http://a.test/"},
      {"https://a.test:8443/p", "https://a.test/f", "https://a.test:8443/"},
      {"http://127.0.0.1:9/p", "http://localhost:9/f", "http://127.0.0.1:9/"},
      // A secure page never names itself to an insecure address of another origin.
      {"https://a.test/page", "http://b.test/f", std::nullopt},
      {"https://a.test/page", "http://a.test/f", std::nullopt},
      // No usable base.
      {std::nullopt, "https://a.test/f", std::nullopt},
      {"not a url", "https://a.test/f", std::nullopt},
      {"ftp://a.test/page", "https://a.test/f", std::nullopt},
      {"file:///home/u/page.html", "https://a.test/f", std::nullopt},
      {"https://a.test/page", "ftp://a.test/f", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(referer(c.base, c.request), c.expected)
        << c.base.value_or("<none>") << " -> " << c.request;
  }
}

TEST(BuildDownloadHeaders, OrderAndHeaderValueRule) {
  const url::Url request = parse("https://a.test/f");
  // Page and request share an origin here, so the Referer is the page's whole address.
  EXPECT_EQ(
      build_download_headers("a=1", "Agent/1", "https://a.test/p", request),
      (HeaderSet{{"Cookie", "a=1"}, {"User-Agent", "Agent/1"}, {"Referer", "https://a.test/p"}}));
  // An empty user agent is a header; one with a line break is none.
  EXPECT_EQ(build_download_headers(std::nullopt, "", std::nullopt, request),
            (HeaderSet{{"User-Agent", ""}}));
  EXPECT_EQ(build_download_headers(std::nullopt, "A\r\nX-Injected: 1", std::nullopt, request),
            HeaderSet{});
  // Tabs and non-ASCII bytes are allowed in a header value, while NUL and DEL are refused.
  EXPECT_TRUE(is_valid_header_value("tab\tand ünïcode"));
  // The explicit length 4 keeps the NUL in the string. Built from the bare literal it would end at
  // "nul" and test an ordinary value.
  EXPECT_FALSE(is_valid_header_value(std::string("nul\0", 4)));
  EXPECT_FALSE(is_valid_header_value("del\x7f"));
}

TEST(TrustedPageUrl, OnlyTheShownOrigin) {
  const auto shown = std::optional<url::Url>(parse("https://app.test/home"));
  struct Case {
    std::optional<std::string> reported;
    std::optional<url::Url> shown;
    std::optional<std::string> expected;
  };
  // An accepted address comes back in its parsed form: the host in lower case, the default port
  // 443 dropped, the fragment kept. A relative address is refused, not resolved against the shown
  // page. The last two rows pair addresses of the same scheme, about:blank even with itself, and
  // still give nothing, since such pages have no origin that could match.
  const Case cases[] = {
      {"https://app.test/docs?id=3#part", shown, "https://app.test/docs?id=3#part"},
      {"https://APP.test:443/x", shown, "https://app.test/x"},
      {"https://other.test/docs", shown, std::nullopt},
      {"http://app.test/docs", shown, std::nullopt},
      {"/docs", shown, std::nullopt},
      {std::nullopt, shown, std::nullopt},
      {"https://app.test/docs", std::nullopt, std::nullopt},
      {"about:blank", parse("about:blank"), std::nullopt},
      {"file:///tmp/a.html", parse("file:///tmp/b.html"), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trusted_page_url(c.reported, c.shown), c.expected) << c.reported.value_or("<none>");
  }
}

// The defaults describe a cookie with no path attribute, allowed over plain http, and with no
// expiry time.
Cookie cookie(std::string name, std::string value, std::optional<std::string> domain,
              std::optional<std::string> path = std::nullopt, bool secure = false,
              std::optional<std::int64_t> expires = std::nullopt) {
  return Cookie{std::move(name), std::move(value), std::move(domain),
                std::move(path), secure,           expires};
}

// Joins the one-letter names, so a single string comparison checks both which cookies were chosen
// and their order.
std::string names(const std::vector<Cookie>& cookies) {
  std::string out;
  for (const Cookie& c : cookies)
    out += c.name;
  return out;
}

TEST(CookiesForIpHost, FilterTable) {
  // A fixed clock keeps the expiry rows exact: "g" ended one second ago and "h" has a minute left.
  constexpr std::int64_t kNow = 1'700'000'000;
  // A leading dot ("b") and square brackets ("m") do not stop a domain from matching, but the
  // IPv4-mapped form ("l"), a host name ("c") and a missing domain ("e") do. Expiry 0 on "k" is a
  // real time in the past, not a mark for "no expiry".
  const std::vector<Cookie> store = {
      cookie("a", "1", "127.0.0.1"),
      cookie("b", "1", ".127.0.0.1"),
      cookie("c", "1", "localhost"),
      cookie("d", "1", "127.0.0.2"),
      cookie("e", "1", std::nullopt),
      cookie("f", "1", "127.0.0.1", "/", true),
      cookie("g", "1", "127.0.0.1", "/", false, kNow - 1),
      cookie("h", "1", "127.0.0.1", "/", false, kNow + 60),
      cookie("i", "1", "127.0.0.1", "/api"),
      cookie("j", "1", "127.0.0.1", "relative"),
      cookie("k", "1", "127.0.0.1", "/", false, 0),
      cookie("l", "1", "::ffff:127.0.0.1"),
      cookie("m", "1", "[127.0.0.1]"),
  };
  // Longer paths come first and ties keep the store's order, with a missing path counted as "/".
  // For /api that gives "j" (8 characters), "i" (4), then "a", "b", "h", "m" (1 each). A path
  // matches whole segments, so "/api" covers /api/x but not /apix. The secure cookie "f" appears
  // for https only.
  const std::pair<std::string, std::string> cases[] = {
      // "j" has the longest path attribute ("relative", matched as "/"), so it comes first.
      {"http://127.0.0.1/", "jabhm"},     {"https://127.0.0.1/", "jabfhm"},
      {"http://127.0.0.1/api", "jiabhm"}, {"http://127.0.0.1/api/x", "jiabhm"},
      {"http://127.0.0.1/apix", "jabhm"}, {"http://127.0.0.2/", "d"},
  };
  for (const auto& [request, expected] : cases) {
    EXPECT_EQ(names(cookies_for_ip_host(store, parse(request), kNow)), expected) << request;
  }
}

TEST(CookiesForIpHost, Ipv6AndPathOrder) {
  // Three spellings of one IPv6 address match the same host, so addresses are compared by value
  // and not as text. The request's port 8080 plays no part.
  const std::vector<Cookie> v6 = {cookie("a", "1", "::1"), cookie("b", "1", "[::1]"),
                                  cookie("c", "1", "0:0:0:0:0:0:0:1"),
                                  cookie("d", "1", "127.0.0.1")};
  EXPECT_EQ(names(cookies_for_ip_host(v6, parse("http://[::1]:8080/f"), 0)), "abc");

  // "b" is stored second but has the longest path, so it leads the header. "a" and "c" tie and
  // stay in stored order.
  const std::vector<Cookie> store = {cookie("a", "1", "10.0.0.1", "/"),
                                     cookie("b", "2", "10.0.0.1", "/api/docs"),
                                     cookie("c", "3", "10.0.0.1")};
  EXPECT_EQ(
      cookie_header_value(cookies_for_ip_host(store, parse("http://10.0.0.1/api/docs/file"), 0)),
      "b=2; a=1; c=3");
}

TEST(CookieHeaderValue, NoneRatherThanEmptyOrBroken) {
  // No cookies means no header at all, which differs from a header with an empty value.
  EXPECT_EQ(cookie_header_value({}), std::nullopt);
  EXPECT_EQ(cookie_header_value({cookie("a", "x\ny", "h")}), std::nullopt);
  // An empty name or an empty value keeps its "=", so the pair still has both sides.
  EXPECT_EQ(cookie_header_value({cookie("a", "", "h"), cookie("", "b", "h")}), "a=; =b");
}

TEST(HasIpHost, Table) {
  EXPECT_TRUE(has_ip_host(parse("http://127.0.0.1/")));
  EXPECT_TRUE(has_ip_host(parse("http://[::1]/")));
  EXPECT_TRUE(has_ip_host(parse("http://0x7f.1/")));  // the parser writes it as 127.0.0.1
  EXPECT_FALSE(has_ip_host(parse("http://localhost/")));
  // Four leading numbers do not make an address: the last label is not numeric, so the host is a
  // domain name.
  EXPECT_FALSE(has_ip_host(parse("http://1.2.3.4.example/")));
}

}  // namespace
}  // namespace vimo::download
