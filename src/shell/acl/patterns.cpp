#include "shell/acl/patterns.h"

#include "base/url/url.h"

namespace vimo::acl {

bool label_matches(std::string_view pattern, std::string_view label) {
  // Greedy matching with one backtrack point: the last '*' seen absorbs one more character
  // whenever the literal part after it fails. Linear for the short patterns labels use.
  std::size_t p = 0;
  std::size_t l = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_scheme_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}
bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Characters that mean something in URL Pattern syntax. A pattern that uses them unescaped asks
// for wildcards, groups or regular expressions, which remote access never needs.
bool is_pattern_syntax(char c) {
  switch (c) {
    case '*':
    case '?':
    case '(':
    case ')':
    case '{':
    case '}':
    case '+':
    case ':':
    case '\\':
    case '#':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool split_url(std::string_view url, UrlParts& parts) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    if (!is_scheme_char(url[i])) return false;
  }
  if (url.substr(colon + 1, 2) != "//") return false;
  parts.scheme = url.substr(0, colon);

  const std::size_t authority_begin = colon + 3;
  // A backslash ends the authority as well: canonical URLs never hold one there, and treating it
  // as a delimiter keeps "evil\@good" from reading as a user name in front of a trusted host.
  std::size_t authority_end = url.find_first_of("/?#\\", authority_begin);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  std::string_view authority = url.substr(authority_begin, authority_end - authority_begin);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else if (const std::size_t port_colon = authority.find(':');
             port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (!all_digits(port)) return false;
  parts.host = host;
  parts.port = port;

  std::string_view rest = url.substr(authority_end);
  parts.path = rest.substr(0, rest.find_first_of("?#"));
  return true;
}

Result<RemoteUrlPattern> RemoteUrlPattern::parse(std::string_view text) {
  auto refuse = [&](std::string_view why) {
    return fail("Invalid URL pattern `" + std::string(text) + "`: " + std::string(why));
  };

  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return refuse("expected a protocol followed by \"://\"");
  const std::string_view protocol = text.substr(0, separator);
  if (protocol.empty() || !is_alpha(protocol[0])) return refuse("the protocol must be literal");
  for (char c : protocol) {
    if (!is_scheme_char(c)) return refuse("the protocol must be literal");
  }

  // Hostname: literal characters, with '\' escaping the next one. An unescaped ':' starts the port
  // and an unescaped '/' the pathname.
  std::string hostname;
  std::size_t i = separator + 3;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (++i == text.size()) return refuse("the pattern ends in an escape");
      hostname += text[i];
      continue;
    }
    if (c == ':' || c == '/') break;
    if (is_pattern_syntax(c) || c == '@') {
      return refuse("the hostname must be literal (escape ':' as \"\\:\")");
    }
    hostname += c;
  }
  if (hostname.empty()) return refuse("the hostname is empty");

  std::string_view port;
  if (i < text.size() && text[i] == ':') {
    const std::size_t port_begin = ++i;
    while (i < text.size() && text[i] != '/')
      ++i;
    port = text.substr(port_begin, i - port_begin);
    if (port.empty() || !all_digits(port)) return refuse("the port must be a decimal number");
  }

  if (i == text.size()) return refuse("the pathname must begin with '/'");
  std::string_view path = text.substr(i);
  bool wildcard = false;
  if (path.back() == '*') {
    wildcard = true;
    path.remove_suffix(1);
  }
  for (char c : path) {
    if (is_pattern_syntax(c)) {
      return refuse("the pathname must be literal text, optionally ending in '*'");
    }
  }

  // The URL parser decides what the hostname and port mean, exactly as it does for the pages that
  // will be compared with them: case, IDNA, IPv4 forms and default ports.
  std::string probe = std::string(protocol) + "://" + hostname;
  if (!port.empty()) probe += ":" + std::string(port);
  probe += "/";
  auto url = url::Url::parse(probe);
  if (!url) return refuse(url.error());
  if (url->hostname().empty()) return refuse("the hostname is empty");

  RemoteUrlPattern pattern;
  pattern.m_text = std::string(text);
  pattern.m_protocol = lower_ascii(protocol);
  pattern.m_hostname = std::string(url->hostname());
  pattern.m_port = std::string(url->port());
  pattern.m_path_prefix = std::string(path);
  pattern.m_path_wildcard = wildcard;
  return pattern;
}

bool RemoteUrlPattern::matches(const UrlParts& url) const {
  if (url.scheme != m_protocol || url.host != m_hostname || url.port != m_port) return false;
  if (m_path_wildcard) return url.path.substr(0, m_path_prefix.size()) == m_path_prefix;
  return url.path == m_path_prefix;
}

bool RemoteUrlPattern::matches(std::string_view url) const {
  UrlParts parts;
  return split_url(url, parts) && matches(parts);
}

}  // namespace vimo::acl
