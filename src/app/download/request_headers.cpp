/*
 * Decides which cookies, user agent and Referer go with a download request. For a host that is an
 * IP address, cookies_for_ip_host filters and sorts a full cookie list; cookie_header_value joins
 * a list into one text, which build_download_headers takes as its cookie argument together with
 * the other inputs. Functions share no state, and input that cannot be used leads to a missing
 * value or header rather than an error.
 */
#include "app/download/request_headers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace vimo::download {
namespace {

// Compared in binary form, so different spellings of one IPv6 address are equal. An IPv4 address
// fills four bytes and the rest stay zero, which the whole-array comparison relies on; family
// keeps it apart from an IPv6 address with the same sixteen bytes.
struct IpAddress {
  int family = 0;
  std::array<unsigned char, 16> bytes{};
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

std::string_view trim_brackets(std::string_view text) {
  // inet_pton takes an IPv6 address without the brackets a URL host puts around it.
  while (!text.empty() && (text.front() == '[' || text.front() == ']'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == '[' || text.back() == ']'))
    text.remove_suffix(1);
  return text;
}

// A dotted-quad IPv4 or a textual IPv6 address, nothing looser.
std::optional<IpAddress> read_ip(std::string_view text) {
  // The NUL test matters because inet_pton reads a C string: an address followed by NUL and more
  // text would otherwise pass as the bare address.
  if (text.empty() || text.size() > 64 || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string copy(text);
  IpAddress address;
  if (::inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET;
    return address;
  }
  if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET6;
    return address;
  }
  return std::nullopt;
}

bool is_http_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

// A prefix counts only at a path boundary: "/a" matches "/a" and "/a/b" but not "/ab", while "/a/"
// matches "/a/b". cookie_path must not be empty, as back() is called on it. Past the first two
// tests request_path is strictly longer, so the index is in range.
bool path_matches(std::string_view cookie_path, std::string_view request_path) {
  if (cookie_path == request_path) return true;
  if (request_path.substr(0, cookie_path.size()) != cookie_path) return false;
  return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

}  // namespace

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Without the cast, bytes from 0x80 up are negative where char is signed and would be refused
    // as control characters.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

std::optional<std::string> trusted_page_url(const std::optional<std::string>& reported,
                                            const std::optional<url::Url>& web_view_url) {
  // A missing or unparsable address gives none; there is no fallback to the web view's own
  // address.
  if (!reported || !web_view_url) return std::nullopt;
  auto page = url::Url::parse(*reported);
  if (!page) return std::nullopt;
  if (!is_http_scheme(web_view_url->scheme())) return std::nullopt;
  if (!(page->origin() == web_view_url->origin())) return std::nullopt;
  return std::string(page->href());
}

bool has_ip_host(const url::Url& request) {
  return read_ip(trim_brackets(request.hostname())).has_value();
}

std::vector<Cookie> cookies_for_ip_host(const std::vector<Cookie>& all_cookies,
                                        const url::Url& request, std::int64_t now) {
  std::vector<Cookie> kept;
  const auto host = read_ip(trim_brackets(request.hostname()));
  if (!host) return kept;
  const bool https = request.scheme() == "https";
  const std::string_view request_path = request.pathname();
  for (const Cookie& cookie : all_cookies) {
    // Without a domain there is no address to compare, so the cookie is left out.
    if (!cookie.domain) continue;
    std::string_view domain = *cookie.domain;
    if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    const auto cookie_ip = read_ip(trim_brackets(domain));
    if (!cookie_ip || !(*cookie_ip == *host)) continue;
    if (cookie.secure && !https) continue;
    // A cookie without an expiry is kept. The expiry second itself is already too late: with now
    // at 100, 100 is dropped and 101 kept.
    if (cookie.expires && !(*cookie.expires > 0 && *cookie.expires > now)) continue;
    // A missing, empty or relative path is matched as "/", which also gives path_matches the
    // non-empty path it needs.
    const std::string_view cookie_path =
        cookie.path && !cookie.path->empty() && cookie.path->front() == '/'
            ? std::string_view(*cookie.path)
            : std::string_view("/");
    if (!path_matches(cookie_path, request_path)) continue;
    kept.push_back(cookie);
  }
  // Longest path attribute first; a cookie without one counts as "/". Stable, so equal lengths
  // keep the store's order.
  const auto path_length = [](const Cookie& c) { return c.path ? c.path->size() : size_t{1}; };
  // The stored path's length counts here, not the one used for matching: "docs" matched as "/" but
  // sorts with length 4, after "/docs" with 5.
  std::stable_sort(kept.begin(), kept.end(), [&](const Cookie& a, const Cookie& b) {
    return path_length(a) > path_length(b);
  });
  return kept;
}

std::optional<std::string> cookie_header_value(const std::vector<Cookie>& cookies) {
  if (cookies.empty()) return std::nullopt;
  std::string joined;
  for (const Cookie& cookie : cookies) {
    if (!joined.empty()) joined += "; ";
    joined += cookie.name;
    joined += '=';
    joined += cookie.value;
  }
  // The check covers the joined text, so one cookie with a control character drops the whole
  // header.
  if (!is_valid_header_value(joined)) return std::nullopt;
  return joined;
}

HeaderSet build_download_headers(const std::optional<std::string>& cookie,
                                 const std::optional<std::string>& user_agent,
                                 const std::optional<std::string>& referer_base,
                                 const url::Url& request) {
  HeaderSet headers;
  // The cookie text is added as given; its check is the one in cookie_header_value.
  if (cookie) headers.emplace_back("Cookie", *cookie);
  if (user_agent && is_valid_header_value(*user_agent)) {
    headers.emplace_back("User-Agent", *user_agent);
  }
  // The returns from here on leave out the Referer but keep what was added above, so a further
  // header has to be added before this point.
  if (!referer_base) return headers;
  auto base = url::Url::parse(*referer_base);
  if (!base || !is_http_scheme(base->scheme()) || !is_http_scheme(request.scheme())) {
    return headers;
  }
  std::string referer;
  if (base->origin() == request.origin()) {
    // The whole base without user name, password and fragment.
    referer.append(base->scheme()).append("://").append(base->host());
    referer.append(base->pathname());
    if (base->has_query()) referer.append("?").append(base->query());
  } else if (base->scheme() == "https" && request.scheme() == "http") {
    return headers;  // no Referer from a secure page to an insecure address
  } else {
    referer = base->origin().serialize() + "/";
  }
  if (is_valid_header_value(referer)) headers.emplace_back("Referer", std::move(referer));
  return headers;
}

std::optional<std::string> referer_of(const HeaderSet& headers) {
  for (const auto& [name, value] : headers) {
    // The match is exact, in the spelling build_download_headers writes; the first entry wins.
    if (name == "Referer") return value;
  }
  return std::nullopt;
}

}  // namespace vimo::download
