#pragma once

// What kind of host a URL has: apart from url.h so that the host parser's pieces need not see the
// URL type.
#include <cstdint>

namespace vimo::url {

enum class HostKind : std::uint8_t {
  None,    // no host at all (mailto:x, data:..., file paths without "//")
  Empty,   // the empty host ("file:///p", "sc://")
  Domain,  // an ASCII domain after domain-to-ASCII
  Ipv4,
  Ipv6,    // serialized in brackets
  Opaque,  // the host of a non-special URL, percent-encoded as given
};

}  // namespace vimo::url
