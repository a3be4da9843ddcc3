#pragma once

// The two kinds of pattern the access control matches on every command call: web view labels
// ("vimo-*") and remote page addresses ("https://example.com/*"). Both are parsed once, when a
// capability is added, so matching only compares views and never allocates.

#include <string>
#include <string_view>

#include "base/result.h"

namespace vimo::acl {

// A label pattern: '*' stands for any run of characters (also none); every other character is
// literal. There is no escape, since labels are the shell's own names.
[[nodiscard]] bool label_matches(std::string_view pattern, std::string_view label);

// The parts of a hierarchical URL as the engine serializes it ("scheme://[user@]host[:port]/path
// ?query#fragment"). The engine reports canonical URLs (lower-case scheme and host, no default
// port), which is what makes a plain split sound; anything without "//" after the scheme (about:,
// data:, blob:) is not split and so matches no remote pattern.
struct UrlParts {
  std::string_view scheme;
  std::string_view host;  // IPv6 in brackets
  std::string_view port;  // "" when absent
  std::string_view path;  // "" when the URL has none
};
[[nodiscard]] bool split_url(std::string_view url, UrlParts& parts);

// The part of the URL Pattern standard that remote-access patterns use: a literal protocol, "://",
// a literal hostname (':' escaped as "\:" so that IPv6 addresses fit), an optional ":port" and a
// pathname of literal text, optionally ending in '*'. Username, password, search and hash are not
// written and match anything; an absent port matches only URLs without one (the default port).
// Wildcards or groups anywhere else are refused, with a text naming the pattern.
class RemoteUrlPattern {
 public:
  static Result<RemoteUrlPattern> parse(std::string_view pattern);

  [[nodiscard]] bool matches(const UrlParts& url) const;
  [[nodiscard]] bool matches(std::string_view url) const;

  // The pattern as given.
  const std::string& text() const { return m_text; }
  // Canonical components: lower-case protocol, the URL parser's host serialization, the port
  // without a default port, and the pathname before the wildcard.
  const std::string& protocol() const { return m_protocol; }
  const std::string& hostname() const { return m_hostname; }
  const std::string& port() const { return m_port; }
  const std::string& path_prefix() const { return m_path_prefix; }
  bool path_wildcard() const { return m_path_wildcard; }

 private:
  RemoteUrlPattern() = default;

  std::string m_text;
  std::string m_protocol;
  std::string m_hostname;
  std::string m_port;
  std::string m_path_prefix;
  bool m_path_wildcard = false;
};

}  // namespace vimo::acl
