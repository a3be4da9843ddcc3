/*
 * Turns the host text of a URL into its serialized form and reports what kind of host it is.
 * parse_host picks the route: bracketed text goes through the IPv6 parser and serializer, the host
 * of a non-special URL is only checked and percent-encoded, and the rest becomes an ASCII domain.
 * A domain whose last label is numeric must then be read as IPv4, so that test comes after
 * decoding and mapping. Text is appended to the caller's string, which may be left holding part of
 * a host when the parse fails.
 */
#include <unicode/uidna.h>

#include <array>
#include <memory>
#include <optional>

#include "base/text/utf8.h"
#include "base/url/idna_update.h"
#include "base/url/internal.h"
#include "base/url/url.h"

namespace vimo::url {

namespace internal {

namespace {

// Decodes in one pass, so "%2541" gives "%41" and not "A". A "%" without two hex digits after it
// is copied as it stands.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex(s[i + 1]) && is_ascii_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Large enough that any part reaching it fails the range checks; keeps long digit runs from
// overflowing.
constexpr std::uint64_t kIpv4Saturated = std::uint64_t{1} << 40;

// The IPv4 number parser: decimal, "0x" hexadecimal or leading-zero octal; "" after a prefix is 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    // A lone "0" is too short for this branch and stays decimal. "010" is 8, while "08" fails, 8
    // being no octal digit.
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping after each digit keeps the next step small: at most 2^40 * 16 + 15, far below 2^64.
    // The largest limit parse_ipv4 checks against is 2^32, so a clamped value still fails.
    if (value > kIpv4Saturated) value = kIpv4Saturated;
  }
  return value;
}

// Whether the last label (ignoring one trailing empty label) is a number, so the host must be
// read as IPv4 and fail if it is not a valid one.
bool ends_in_a_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last)
    all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

// Takes one to four parts, the last of which fills all the bytes the others leave. "127.1" gives
// the numbers 127 and 1: the last must be below 2^24, and the result is 1 + (127 << 24), which is
// 127.0.0.1.
Result<std::uint32_t> parse_ipv4(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  while (true) {
    const std::size_t dot = input.find('.');
    const std::string_view part = input.substr(0, dot);
    if (count == 4) return fail(std::string("IPv4 address with too many parts"));
    const auto n = parse_ipv4_number(part);
    if (!n) return fail(std::string("invalid IPv4 number"));
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    input.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return fail(std::string("IPv4 part out of range"));
  }
  const std::uint64_t last = numbers[count - 1];
  // The last part has 5 - count bytes to itself: below 2^32 when it stands alone, below 2^8 as the
  // fourth.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) {
    return fail(std::string("IPv4 address out of range"));
  }
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < count; ++i)
    ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xff);
    if (shift) out += '.';
  }
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Reads the text between the brackets. `piece` is the next slot to fill and `compress` the slot
// right after a "::", from which the pieces are moved to the end once the input is used up.
Result<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : -1;
  };
  const auto bad = [](const char* why) { return fail(std::string(why)); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad("IPv6 address starts with a single colon");
    // Both colons are taken here because the loop expects the first colon of a "::" to have been
    // consumed with the piece before it.
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return bad("IPv6 address with too many pieces");
    if (at(p) == ':') {
      if (compress) return bad("IPv6 address with more than one ::");
      ++p;
      // The "::" takes a slot of its own and so stands for at least one zero piece.
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad("IPv4 part of IPv6 address is empty");
      p -= length;
      // An IPv4 tail fills two pieces, so it can start no later than piece 6.
      if (piece > 6) return bad("IPv4 part of IPv6 address comes too late");
      unsigned numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return bad("invalid IPv4 part in IPv6 address");
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) {
          return bad("invalid IPv4 part in IPv6 address");
        }
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A "0" may stand alone, but a digit after it is refused, so "01" is not taken for 1.
            return bad("leading zero in IPv4 part of IPv6 address");
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return bad("IPv4 part of IPv6 address out of range");
          ++p;
        }
        // Two bytes share a piece: "192.168" gives 192 * 256 + 168, or 0xc0a8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad("IPv4 part of IPv6 address too short");
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return bad("IPv6 address ends with a colon");
    } else if (at(p) != -1) {
      return bad("invalid code point in IPv6 address");
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first; swapping leaves zeros behind. For
    // "1::2", piece is 3 and compress 2, so the 2 goes from slot 2 to slot 7 and the slots between
    // stay zero.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad("IPv6 address too short");
  }
  return address;
}

void serialize_ipv6(const Ipv6& address, std::string& out) {
  // Compress the first longest run of two or more zero pieces.
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a single zero piece uncompressed, and the strict comparison below keeps
  // the earlier of two equal runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  out += '[';
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // The piece before a run has already written one ':', so a second completes the "::"; at the
      // start nothing has.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (v >> shift) & 15;
      // Leading zeros are dropped, but the last nibble is written even if zero: 0x0db8 gives "db8"
      // and 0 gives "0".
      if (nibble || started || shift == 0) {
        out += kHex[nibble];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
}

struct UidnaCloser {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

using UidnaPtr = std::unique_ptr<UIDNA, UidnaCloser>;

UidnaPtr open_uts46(uint32_t extra_options) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* p =
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                          UIDNA_NONTRANSITIONAL_TO_UNICODE | extra_options,
                      &status);
  return UidnaPtr(U_SUCCESS(status) ? p : nullptr);
}

// The UTS #46 objects are immutable once opened, so one instance of each serves every thread.
const UIDNA* uts46(Strictness strictness) {
  static const UidnaPtr lenient = open_uts46(0);
  static const UidnaPtr strict = open_uts46(UIDNA_USE_STD3_RULES);
  return strictness == Strictness::Strict ? strict.get() : lenient.get();
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// `original` must be valid UTF-8, since apply_idna_update relies on it. ICU reports trouble in two
// places, `status` for a failed call and `info.errors` for faults in the domain, and both must be
// checked.
Result<std::string> icu_to_ascii(std::string_view original, Strictness strictness) {
  const std::string domain = apply_idna_update(original);
  const UIDNA* idna = uts46(strictness);
  if (!idna) return fail(std::string("IDNA is unavailable"));
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Both are set afresh for each attempt, because ICU does nothing when handed a status that
    // already holds a failure.
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return fail(std::string("domain to ASCII failed"));
    std::uint32_t errors = info.errors;
    if (strictness == Strictness::Lenient) {
      // CheckHyphens and VerifyDnsLength are off: these bits report what the standard allows.
      errors &= ~static_cast<std::uint32_t>(
          UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
          UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4);
    }
    if (errors != 0) return fail(std::string("invalid international domain name"));
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return fail(std::string("domain to ASCII failed"));
}

// Nothing is lowercased, decoded or read as IPv4 here. "%" is neither a forbidden byte nor in the
// encode set, so escapes in the input are kept.
Result<HostKind> parse_opaque_host(std::string_view input, std::string& out) {
  if (input.empty()) return HostKind::Empty;
  for (char c : input) {
    if (kForbiddenHost.contains(static_cast<unsigned char>(c))) {
      return fail(std::string("forbidden code point in host"));
    }
  }
  append_encoded(input, kC0ControlSet, out);
  return HostKind::Opaque;
}

// ASCII without percent-escapes: the host text is the domain itself.
bool is_plain_ascii_host(std::string_view input) {
  for (char c : input) {
    if (c == '%' || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

Result<HostKind> parse_host(std::string_view input, bool is_opaque, std::string& out) {
  // Tested before `is_opaque`, so a bracketed host is an IPv6 address in special and non-special
  // URLs alike.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail(std::string("unclosed IPv6 address"));
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(std::move(address.error()));
    serialize_ipv6(*address, out);
    return HostKind::Ipv6;
  }
  if (is_opaque) return parse_opaque_host(input, out);

  if (input.empty()) return fail(std::string("empty host"));
  if (is_plain_ascii_host(input)) {
    // The common case, without the copies of the general path: domain to ASCII of an ASCII
    // domain is its lowercase form.
    const std::size_t begin = out.size();
    for (char c : input) {
      if (kForbiddenDomain.contains(static_cast<unsigned char>(c))) {
        return fail(std::string("forbidden code point in domain"));
      }
      out += ascii_lower(c);
    }
    const std::string_view domain = std::string_view(out).substr(begin);
    if (!ends_in_a_number(domain)) return HostKind::Domain;
    auto ipv4 = parse_ipv4(domain);
    if (!ipv4) return fail(std::move(ipv4.error()));
    out.resize(begin);
    serialize_ipv4(*ipv4, out);
    return HostKind::Ipv4;
  }

  const std::string domain = percent_decode(input);
  // Bytes that are not UTF-8 decode to U+FFFD, which IDNA never allows.
  if (!text::is_valid_utf8(domain)) return fail(std::string("host is not valid UTF-8"));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return fail(std::move(ascii.error()));
  // Mapping can create numbers, such as full-width digits turned into ASCII ones, so the test runs
  // on the mapped text.
  if (ends_in_a_number(*ascii)) {
    auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return fail(std::move(ipv4.error()));
    serialize_ipv4(*ipv4, out);
    return HostKind::Ipv4;
  }
  out += *ascii;
  return HostKind::Domain;
}

}  // namespace internal

Result<std::string> domain_to_ascii(std::string_view domain, Strictness strictness) {
  using namespace internal;
  std::string result;
  // An ASCII domain is only lowercased: labels that look like Punycode are kept as given.
  if (strictness == Strictness::Lenient && is_ascii(domain)) {
    result.reserve(domain.size());
    for (char c : domain)
      result += ascii_lower(c);
  } else {
    auto converted = icu_to_ascii(domain, strictness);
    if (!converted) return converted;
    result = std::move(*converted);
  }
  if (result.empty()) return fail(std::string("empty host"));
  // The lenient ICU object lets ASCII symbols through, so they are checked here; the strict one is
  // opened with STD3 rules, which refuse them.
  if (strictness == Strictness::Lenient) {
    for (char c : result) {
      if (kForbiddenDomain.contains(static_cast<unsigned char>(c))) {
        return fail(std::string("forbidden code point in domain"));
      }
    }
  }
  return result;
}

}  // namespace vimo::url
