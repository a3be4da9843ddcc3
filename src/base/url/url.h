#pragma once

// URLs as the WHATWG URL Standard parses and serializes them, so that the native side reads every
// address exactly the way the web engine does. A Url is a value: one serialized string plus the
// offsets of its components, cheap to copy and compare; the getters are views into it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url/host_kind.h"

namespace vimo::url {

enum class FragmentMode : std::uint8_t { Include, Exclude };

// The origin of a URL: a (scheme, host, port) tuple, or opaque. An opaque origin equals only itself
// and its copies: every one made gets a unique id, so two "null" origins are never same-origin.
class Origin {
 public:
  // A fresh opaque origin, distinct from every other.
  static Origin make_opaque();
  static Origin make_tuple(std::string scheme, std::string host, std::optional<std::uint16_t> port);

  bool is_opaque() const { return m_opaque_id != 0; }
  // Empty for an opaque origin. host() is the serialized host (IPv6 in brackets).
  const std::string& scheme() const { return m_scheme; }
  const std::string& host() const { return m_host; }
  std::optional<std::uint16_t> port() const { return m_port; }

  // "scheme://host[:port]", or "null" for an opaque origin.
  std::string serialize() const;

  // Same origin: equal tuples, or the very same opaque origin.
  friend bool operator==(const Origin& a, const Origin& b) {
    return a.m_opaque_id == b.m_opaque_id && a.m_scheme == b.m_scheme && a.m_host == b.m_host &&
           a.m_port == b.m_port;
  }

 private:
  Origin() = default;

  std::string m_scheme;
  std::string m_host;
  std::optional<std::uint16_t> m_port;
  std::uint64_t m_opaque_id = 0;
};

class Url {
 public:
  // Parses `input` against the optional `base`. A failure carries a short text saying why.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The getters of the URL API.
  std::string_view href() const { return m_href; }
  std::string_view protocol() const;  // "https:"
  std::string_view username() const;
  std::string_view password() const;
  std::string_view host() const;      // hostname plus ":port" when a port is set
  std::string_view hostname() const;  // the serialized host; "" when there is none
  std::string_view port() const;      // "" when the port is the default or absent
  std::string_view pathname() const;
  std::string_view search() const;  // "" or "?query"
  std::string_view hash() const;    // "" or "#fragment"

  std::string_view scheme() const;  // without the colon
  bool is_special() const { return m_special; }
  bool has_opaque_path() const { return m_opaque_path; }
  bool has_credentials() const { return !username().empty() || !password().empty(); }
  bool has_query() const { return m_query_begin != kNone; }        // "?" present, maybe empty
  bool has_fragment() const { return m_fragment_begin != kNone; }  // "#" present, maybe empty
  // The query and fragment without their leading "?" / "#" ("" when absent).
  std::string_view query() const;
  std::string_view fragment() const;

  HostKind host_kind() const { return m_host_kind; }
  // The port written in the URL; none when absent or equal to the scheme's default.
  std::optional<std::uint16_t> port_number() const { return m_port; }
  // The explicit port, else the default port of a special scheme (none for file: and others).
  std::optional<std::uint16_t> effective_port() const;

  Origin origin() const;

  // The serialization; FragmentMode::Exclude drops "#fragment" (the form used to compare
  // documents and to send in requests).
  std::string_view serialize(FragmentMode mode = FragmentMode::Include) const;

  friend bool operator==(const Url& a, const Url& b) { return a.m_href == b.m_href; }

 private:
  friend class Parser;
  static constexpr std::uint32_t kNone = UINT32_MAX;

  Url() = default;
  std::string_view slice(std::uint32_t begin, std::uint32_t end) const {
    return std::string_view(m_href).substr(begin, end - begin);
  }
  // Where the query ends: at the '#' or the end of m_href.
  std::uint32_t query_end() const {
    return m_fragment_begin == kNone ? static_cast<std::uint32_t>(m_href.size()) : m_fragment_begin;
  }

  // Component offsets into m_href. The layout is
  //   scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path ["?" q] ["#" f]
  // username/password/host/port are empty ranges when absent; m_path_begin is after any "/.".
  std::string m_href;
  std::uint32_t m_scheme_end = 0;  // index of the ':' after the scheme
  std::uint32_t m_username_begin = 0;
  std::uint32_t m_username_end = 0;
  std::uint32_t m_password_begin = 0;  // after the ':'
  std::uint32_t m_password_end = 0;
  std::uint32_t m_host_begin = 0;
  std::uint32_t m_host_end = 0;
  std::uint32_t m_port_begin = 0;  // after the ':'
  std::uint32_t m_port_end = 0;
  std::uint32_t m_path_begin = 0;
  std::uint32_t m_path_end = 0;
  std::uint32_t m_query_begin = kNone;     // index of '?'
  std::uint32_t m_fragment_begin = kNone;  // index of '#'
  std::optional<std::uint16_t> m_port;
  HostKind m_host_kind = HostKind::None;
  bool m_special = false;
  bool m_opaque_path = false;
};

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21);
// none for "file" and every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

enum class Strictness : std::uint8_t { Lenient, Strict };

// Domain to ASCII (UTS #46, nontransitional, CheckHyphens and VerifyDnsLength off unless Strict),
// then the forbidden-domain-code-point check. The input is the percent-decoded host text.
Result<std::string> domain_to_ascii(std::string_view domain,
                                    Strictness strictness = Strictness::Lenient);

}  // namespace vimo::url
