#include "app/passkey/relying_party.h"

#include <libpsl.h>

#include <algorithm>
#include <cctype>

namespace vimo::passkey {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_secure_context(const PageOrigin& origin) {
  if (origin.scheme == "https") return !origin.host.empty();
  if (origin.scheme == "http") {
    const std::string_view host = origin.host;
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]" ||
           ends_with(host, ".localhost");
  }
  return false;
}

// An IPv6 host comes bracketed; an IPv4 host is four dotted decimal numbers (the web view
// reports it normalised). Addresses have no registrable domains: suffixes of them name nothing.
bool is_ip_address(std::string_view host) {
  if (!host.empty() && host.front() == '[') return true;
  if (host.empty() || host.back() == '.') return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return dots == 3;
}

// The public-suffix list of the system (libpsl reads the packaged list, falling back to its
// built-in copy). Its "*" default rule makes an unlisted top-level label its own public suffix.
bool has_registrable_domain(const std::string& domain) {
  static const psl_ctx_t* psl = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return psl != nullptr && psl_registrable_domain(psl, domain.c_str()) != nullptr;
}

}  // namespace

Result<std::string, Failure> rp_id_for_origin(const PageOrigin& origin,
                                              const std::optional<std::string>& requested) {
  if (!is_secure_context(origin)) return fail(Failure::Security);
  const std::string host = ascii_lower(origin.host);
  if (!requested) return host;
  if (requested->empty()) return fail(Failure::Security);
  std::string id = ascii_lower(*requested);
  if (id == host) return id;

  // A strict suffix must be whole labels of a domain name, and must not be a public suffix.
  if (is_ip_address(host)) return fail(Failure::Security);
  if (!ends_with(host, id)) return fail(Failure::Security);
  if (host[host.size() - id.size() - 1] != '.') return fail(Failure::Security);
  if (!has_registrable_domain(id)) return fail(Failure::Security);
  return id;
}

}  // namespace vimo::passkey
