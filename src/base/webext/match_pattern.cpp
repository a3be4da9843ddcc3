#include "base/webext/match_pattern.h"

#include <algorithm>
#include <array>

namespace vimo::extensions {

namespace {

constexpr std::array<std::string_view, 4> kWebSchemes = {"http", "https", "ws", "wss"};
constexpr std::array<std::string_view, 6> kSchemes = {"http", "https", "ws", "wss", "ftp", "file"};

bool contains(auto& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

Result<MatchPattern> MatchPattern::parse(std::string_view text) {
  MatchPattern p;
  // Tested first because this form has no "://" and would be refused below.
  if (text == "<all_urls>") {
    p.m_schemes = Schemes::AllUrls;
    p.m_any_host = true;
    return p;
  }
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return fail(std::string("the pattern has no \"://\""));
  const std::string scheme = lower(text.substr(0, separator));
  if (scheme == "*") {
    p.m_schemes = Schemes::Web;
  } else if (contains(kSchemes, scheme)) {
    p.m_scheme = scheme;
  } else {
    return fail("the pattern's scheme " + scheme + " is not supported");
  }
  std::string_view rest = text.substr(separator + 3);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return fail(std::string("the pattern has no path"));
  std::string_view host = rest.substr(0, slash);
  p.m_path = std::string(rest.substr(slash));
  if (scheme == "file") {
    if (!host.empty()) return fail(std::string("a file pattern has no host"));
    return p;
  }
  // The port follows the last ":" outside an IPv6 address's brackets.
  const std::size_t bracket = host.rfind(']');
  const std::size_t colon = host.rfind(':');
  // In "[::1]:8080" the last colon (5) is after the bracket (4), so 8080 is the port; in "[::1]"
  // it is before it (3), so there is no port.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    const std::string_view port = host.substr(colon + 1);
    host = host.substr(0, colon);
    // A port of "*" leaves m_port unset, which matches any port, just as writing no port does.
    if (port != "*") {
      // Digits only, at most five, so std::stoul can neither throw nor overflow; 99999 still gets
      // through and is refused by the range check.
      if (port.empty() || port.size() > 5 ||
          !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fail(std::string("the pattern's port is not a number"));
      const unsigned long value = std::stoul(std::string(port));
      if (value > 65535) return fail(std::string("the pattern's port is out of range"));
      p.m_port = static_cast<std::uint16_t>(value);
    }
  }
  if (host.empty()) return fail(std::string("the pattern has no host"));
  if (host == "*") {
    p.m_any_host = true;
    return p;
  }
  if (host.starts_with("*.")) {
    p.m_subdomains = true;
    host.remove_prefix(2);
  }
  // Tested again because "*." alone is empty once its prefix is gone.
  if (host.empty() || host.find('*') != std::string_view::npos)
    return fail(std::string("a \"*\" in the pattern's host may only begin it, as \"*.\""));
  // Let the URL parser normalise the host (case, IDNA, IP forms) exactly as it does for pages.
  auto probe = url::Url::parse("http://" + std::string(host) + "/");
  if (!probe) return fail("the pattern's host is not valid: " + probe.error());
  p.m_host = std::string(probe->hostname());
  return p;
}

bool MatchPattern::matches(const url::Url& url) const {
  const std::string_view scheme = url.scheme();
  switch (m_schemes) {
    case Schemes::AllUrls:
      return contains(kSchemes, scheme);
    case Schemes::Web:
      if (!contains(kWebSchemes, scheme)) return false;
      break;
    case Schemes::One:
      if (scheme != m_scheme) return false;
      break;
  }
  if (scheme != "file") {
    const std::string_view host = url.hostname();
    if (!m_any_host) {
      const bool exact = host == m_host;
      // The character before the suffix must be a dot: for "example.com", "a.example.com" passes
      // but "notexample.com" has a "t" there. The size test keeps the index from wrapping below
      // zero.
      const bool below = m_subdomains && host.size() > m_host.size() && host.ends_with(m_host) &&
                         host[host.size() - m_host.size() - 1] == '.';
      if (!exact && !below) return false;
    }
    // The effective port lets a pattern with port 443 match an https URL that writes none.
    if (m_port && url.effective_port() != m_port) return false;
  }
  // The fragment takes no part in the match.
  std::string path(url.pathname());
  path += url.search();
  return glob_matches(m_path, path);
}

bool MatchPattern::covers(const MatchPattern& other) const {
  switch (m_schemes) {
    case Schemes::AllUrls:
      break;
    case Schemes::Web:
      if (other.m_schemes == Schemes::AllUrls) return false;
      // Web includes a single scheme such as "ws", but not "ftp" or "file".
      if (other.m_schemes == Schemes::One && !contains(kWebSchemes, other.m_scheme)) return false;
      break;
    case Schemes::One:
      if (other.m_schemes != Schemes::One || other.m_scheme != m_scheme) return false;
      break;
  }
  if (m_schemes != Schemes::One || m_scheme != "file") {
    if (!m_any_host) {
      if (other.m_any_host) return false;
      const std::string& host = other.m_host;
      const bool below = m_subdomains && host.size() > m_host.size() && host.ends_with(m_host) &&
                         host[host.size() - m_host.size() - 1] == '.';
      if (host != m_host && !below) return false;
      // With equal hosts, "example.com" still cannot cover "*.example.com", which reaches further.
      if (other.m_subdomains && !m_subdomains) return false;
    }
    // An unset port in the other pattern means any port, so a pattern limited to one port does not
    // cover it.
    if (m_port && other.m_port != m_port) return false;
  }
  // A "*" of the other path is text like any other here: only a "*" of ours stands for it.
  return glob_matches(m_path, other.m_path);
}

bool glob_matches(std::string_view glob, std::string_view text) {
  // Greedy with one backtrack point: on a mismatch only the latest "*" takes one more character,
  // which is enough for globs of "*" and "?" and keeps the work at O(glob * text) at worst.
  std::size_t g = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (g < glob.size() && (glob[g] == '?' || glob[g] == text[t])) {
      ++g;
      ++t;
    } else if (g < glob.size() && glob[g] == '*') {
      star = g++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // For "a*c" on "abcc", the "*" first takes "b" and "c" matches too early; the retry lets it
      // take "bc", and the last "c" ends both strings.
      g = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // Trailing stars may stand for nothing, so they are skipped once the text is used up.
  while (g < glob.size() && glob[g] == '*')
    ++g;
  return g == glob.size();
}

bool ContentScriptFilter::applies(const url::Url& url) const {
  const auto pattern_hit = [&](const MatchPattern& p) { return p.matches(url); };
  // At least one pattern must match, so an empty list applies nowhere.
  if (std::none_of(matches.begin(), matches.end(), pattern_hit)) return false;
  if (std::any_of(exclude_matches.begin(), exclude_matches.end(), pattern_hit)) return false;
  const std::string_view href = url.href();
  const auto glob_hit = [&](const std::string& g) { return glob_matches(g, href); };
  // An empty include list sets no limit. Globs see the whole address, fragment included, unlike
  // the patterns above.
  if (!include_globs.empty() && std::none_of(include_globs.begin(), include_globs.end(), glob_hit))
    return false;
  return std::none_of(exclude_globs.begin(), exclude_globs.end(), glob_hit);
}

}  // namespace vimo::extensions
