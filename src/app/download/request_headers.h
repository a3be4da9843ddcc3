#pragma once

// The headers each request of a download carries: the page's cookies, its user agent, and a
// Referer derived from the page address under the strict-origin-when-cross-origin rule.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url/url.h"
#include "shell/http_transfer.h"
#include "shell/types.h"

namespace vimo::download {

// A cookie as the web view's cookie store holds it. Names and values are used unchanged.
using Cookie = shell::Cookie;
using HeaderSet = shell::HeaderSet;

// The header rule: no control character other than tab (so no line break can end a header).
[[nodiscard]] bool is_valid_header_value(std::string_view value);

// The page address the page reported, in normal form, when it has the origin of the address the
// web view itself shows (http or https); else none. A page can only name its own origin.
[[nodiscard]] std::optional<std::string> trusted_page_url(
    const std::optional<std::string>& reported, const std::optional<url::Url>& web_view_url);

// The cookies of `all_cookies` that go to `request` when its host is an IP address (the store
// cannot be asked for those by address): same address, Secure only over https, not expired at
// `now` (seconds since the epoch), path matching; longest path attribute first.
[[nodiscard]] std::vector<Cookie> cookies_for_ip_host(const std::vector<Cookie>& all_cookies,
                                                      const url::Url& request, std::int64_t now);

// True when the request's host is an IPv4 or IPv6 address.
[[nodiscard]] bool has_ip_host(const url::Url& request);

// "a=1; b=2", or none when there are no cookies or the text is no valid header value.
[[nodiscard]] std::optional<std::string> cookie_header_value(const std::vector<Cookie>& cookies);

// Cookie, User-Agent and Referer, in that order, each only when given and valid.
[[nodiscard]] HeaderSet build_download_headers(const std::optional<std::string>& cookie,
                                               const std::optional<std::string>& user_agent,
                                               const std::optional<std::string>& referer_base,
                                               const url::Url& request);

// The Referer value `headers` holds, if any.
[[nodiscard]] std::optional<std::string> referer_of(const HeaderSet& headers);

}  // namespace vimo::download
