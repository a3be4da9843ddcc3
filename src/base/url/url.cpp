#include "base/url/url.h"

#include <atomic>

namespace vimo::url {

namespace {

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> port;
};

constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  const auto* s = find_special(scheme);
  return s ? s->port : std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return find_special(scheme) != nullptr;
}

Origin Origin::make_opaque() {
  static std::atomic<std::uint64_t> next_id{1};
  Origin o;
  o.m_opaque_id = next_id.fetch_add(1, std::memory_order_relaxed);
  return o;
}

Origin Origin::make_tuple(std::string scheme, std::string host, std::optional<std::uint16_t> port) {
  Origin o;
  o.m_scheme = std::move(scheme);
  o.m_host = std::move(host);
  o.m_port = port;
  return o;
}

std::string Origin::serialize() const {
  if (is_opaque()) return "null";
  std::string out = m_scheme;
  out += "://";
  out += m_host;
  if (m_port) {
    out += ':';
    out += std::to_string(*m_port);
  }
  return out;
}

std::string_view Url::protocol() const {
  return std::string_view(m_href).substr(0, m_scheme_end + 1);
}
std::string_view Url::scheme() const {
  return std::string_view(m_href).substr(0, m_scheme_end);
}

std::string_view Url::username() const {
  return std::string_view(m_href).substr(m_username_begin, m_username_end - m_username_begin);
}
std::string_view Url::password() const {
  return std::string_view(m_href).substr(m_password_begin, m_password_end - m_password_begin);
}
std::string_view Url::hostname() const {
  return std::string_view(m_href).substr(m_host_begin, m_host_end - m_host_begin);
}
std::string_view Url::host() const {
  return std::string_view(m_href).substr(m_host_begin, m_port_end - m_host_begin);
}
std::string_view Url::port() const {
  return std::string_view(m_href).substr(m_port_begin, m_port_end - m_port_begin);
}
std::string_view Url::pathname() const {
  return std::string_view(m_href).substr(m_path_begin, m_path_end - m_path_begin);
}

std::string_view Url::query() const {
  if (m_query_begin == kNone) return {};
  const std::uint32_t end = m_fragment_begin == kNone ? m_href.size() : m_fragment_begin;
  return std::string_view(m_href).substr(m_query_begin + 1, end - m_query_begin - 1);
}
std::string_view Url::fragment() const {
  if (m_fragment_begin == kNone) return {};
  return std::string_view(m_href).substr(m_fragment_begin + 1);
}

std::string_view Url::search() const {
  if (m_query_begin == kNone) return {};
  const std::uint32_t end = m_fragment_begin == kNone ? m_href.size() : m_fragment_begin;
  if (end - m_query_begin == 1) return {};
  return std::string_view(m_href).substr(m_query_begin, end - m_query_begin);
}
std::string_view Url::hash() const {
  if (m_fragment_begin == kNone || m_fragment_begin + 1 == m_href.size()) return {};
  return std::string_view(m_href).substr(m_fragment_begin);
}

std::optional<std::uint16_t> Url::effective_port() const {
  return m_port ? m_port : default_port(scheme());
}

std::string_view Url::serialize(FragmentMode mode) const {
  if (mode == FragmentMode::Exclude && m_fragment_begin != kNone) {
    return std::string_view(m_href).substr(0, m_fragment_begin);
  }
  return m_href;
}

Origin Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    // A blob URL's origin is that of the URL in its path, when that is an http(s) URL.
    auto inner = Url::parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return inner->origin();
    }
    return Origin::make_opaque();
  }
  if (m_special && s != "file") {
    return Origin::make_tuple(std::string(s), std::string(hostname()), m_port);
  }
  return Origin::make_opaque();
}

Result<Url> Url::parse(std::string_view, const Url*) {
  return fail(std::string("unfinished"));
}

}  // namespace vimo::url
