// The library's own interface beyond the URL API getters (which the conformance data covers):
// component flags, ports, origins and their equality, domain to ASCII and hostile byte input.

#include <gtest/gtest.h>

#include <string>

#include "base/url/url.h"

namespace vimo::url {
namespace {

// A failed parse marks the test as failed but still returns a usable Url, so callers can go on to
// read it. The fallback is a bare scheme with an empty path, which is valid.
Url must_parse(std::string_view input, const Url* base = nullptr) {
  auto url = Url::parse(input, base);
  EXPECT_TRUE(url) << input;
  return url ? *url : *Url::parse("invalid:");
}

// The port is what remains after parsing, so one equal to the scheme's default is absent;
// effective_port fills that default in. A scheme without a default, such as sc, has an effective
// port only when the address gives one.
struct ShapeCase {
  const char* input;
  HostKind kind;
  bool special;
  bool opaque_path;
  std::optional<std::uint16_t> port;
  std::optional<std::uint16_t> effective_port;
};

TEST(Url, ComponentShape) {
  const ShapeCase cases[] = {
      {"https://example.com/", HostKind::Domain, true, false, std::nullopt, 443},
      {"https://example.com:443/", HostKind::Domain, true, false, std::nullopt, 443},
      {"http://127.1:8080/", HostKind::Ipv4, true, false, 8080, 8080},
      {"ws://[::1]/", HostKind::Ipv6, true, false, std::nullopt, 80},
      {"ftp://f/", HostKind::Domain, true, false, std::nullopt, 21},
      {"file:///etc/hosts", HostKind::Empty, true, false, std::nullopt, std::nullopt},
      {"file://localhost/x", HostKind::Empty, true, false, std::nullopt, std::nullopt},
      {"sc://h:99/", HostKind::Opaque, false, false, 99, 99},
      {"sc://", HostKind::Empty, false, false, std::nullopt, std::nullopt},
      {"sc:/a", HostKind::None, false, false, std::nullopt, std::nullopt},
      {"mailto:a@b", HostKind::None, false, true, std::nullopt, std::nullopt},
      {"about:blank", HostKind::None, false, true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Url url = must_parse(c.input);
    EXPECT_EQ(url.host_kind(), c.kind);
    EXPECT_EQ(url.is_special(), c.special);
    EXPECT_EQ(url.has_opaque_path(), c.opaque_path);
    EXPECT_EQ(url.port_number(), c.port);
    EXPECT_EQ(url.effective_port(), c.effective_port);
  }
}

TEST(Url, EmptyQueryAndFragmentAreKeptApartFromAbsentOnes) {
  const Url empty = must_parse("https://h/p?#");
  EXPECT_TRUE(empty.has_query());
  EXPECT_TRUE(empty.has_fragment());
  // The getters search and hash return an empty string for an empty part as they do for an absent
  // one, so only has_query and has_fragment tell the two apart.
  EXPECT_EQ(empty.search(), "");
  EXPECT_EQ(empty.hash(), "");
  EXPECT_EQ(empty.href(), "https://h/p?#");
  // Leaving out the fragment removes its "#" too, but the "?" of the empty query stays.
  EXPECT_EQ(empty.serialize(FragmentMode::Exclude), "https://h/p?");

  const Url none = must_parse("https://h/p");
  EXPECT_FALSE(none.has_query());
  EXPECT_FALSE(none.has_fragment());

  const Url full = must_parse("https://u:p@h/p?q=1#frag");
  EXPECT_EQ(full.query(), "q=1");
  EXPECT_EQ(full.fragment(), "frag");
  EXPECT_TRUE(full.has_credentials());
  EXPECT_EQ(full.serialize(FragmentMode::Exclude), "https://u:p@h/p?q=1");
  EXPECT_EQ(full.serialize(), full.href());
}

TEST(Url, RelativeReferencesKeepTheBaseComponents) {
  const Url base = must_parse("https://user:pw@h.test:8443/a/b?q#f");
  // The last segment b of the base path is dropped and ".." removes a, which leaves /c.
  // Credentials, host and port come from the base; its query is replaced and its fragment is not
  // carried over.
  const Url url = must_parse("../c?x", &base);
  EXPECT_EQ(url.href(), "https://user:pw@h.test:8443/c?x");
  EXPECT_EQ(url.port_number(), 8443);
  EXPECT_EQ(url.host_kind(), HostKind::Domain);
}

struct SameOriginCase {
  const char* a;
  const char* b;
  bool same;
};

TEST(Origin, SameOriginComparesSchemeHostAndPort) {
  // Default ports are filled in before comparing, and credentials, path and query do not count. In
  // 0x7f.1 the first part is 127 and the last fills the other three bytes, giving 127.0.0.1. A
  // blob address takes the origin of the https address inside it, but not of an ftp one. The file
  // and data addresses have opaque origins, so even two equal texts differ.
  const SameOriginCase cases[] = {
      {"https://a.test/x", "https://a.test:443/y?z", true},
      {"https://A.test/", "https://a.test/", true},
      {"http://a.test/", "https://a.test/", false},
      {"https://a.test:8443/", "https://a.test/", false},
      {"https://a.test/", "https://b.a.test/", false},
      {"https://user:pw@a.test/", "https://a.test/", true},
      {"http://[::1]:81/", "http://[0::1]:81/x", true},
      {"http://0x7f.1/", "http://127.0.0.1/", true},
      {"blob:https://a.test/uuid", "https://a.test/", true},
      {"blob:ftp://a.test/uuid", "ftp://a.test/", false},
      {"file:///a", "file:///a", false},
      {"data:text/plain,x", "data:text/plain,x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(must_parse(c.a).origin() == must_parse(c.b).origin(), c.same);
  }
}

TEST(Origin, OpaqueOriginEqualsOnlyItselfAndItsCopies) {
  const Url url = must_parse("data:text/html,hi");
  // Each call of origin on such an address makes a new opaque origin, as the check against
  // url.origin() below shows. Code that compares one later has to keep this value or a copy of it.
  const Origin first = url.origin();
  const Origin copy = first;
  EXPECT_TRUE(first.is_opaque());
  // Separate opaque origins share this text, so comparing serialized origins would make them look
  // equal.
  EXPECT_EQ(first.serialize(), "null");
  EXPECT_EQ(first, copy);
  EXPECT_FALSE(first == url.origin());
  EXPECT_FALSE(Origin::make_opaque() == Origin::make_opaque());
}

TEST(Origin, TupleSerialization) {
  const Origin origin = must_parse("https://[::1]:8443/p").origin();
  EXPECT_FALSE(origin.is_opaque());
  EXPECT_EQ(origin.scheme(), "https");
  // An IPv6 host keeps its brackets here, and make_tuple takes it in the same form.
  EXPECT_EQ(origin.host(), "[::1]");
  EXPECT_EQ(origin.port(), 8443);
  EXPECT_EQ(origin.serialize(), "https://[::1]:8443");
  EXPECT_EQ(origin, Origin::make_tuple("https", "[::1]", 8443));
}

struct DomainCase {
  const char* input;
  Strictness strictness;
  const char* expected;  // nullptr = failure
};

TEST(DomainToAscii, LenientAndStrict) {
  // The lenient mode only lowercases pure ASCII, so xn--a passes although it is not valid
  // Punycode; with ß in another label the whole name is processed and the same label fails. The
  // strict mode also refuses the underscore and the leading hyphen. U+3002 is an ideographic full
  // stop and maps to a dot, and the capital sharp s maps to ß, whose encoded form is xn--zca.
  const DomainCase cases[] = {
      {"Bücher.DE", Strictness::Lenient, "xn--bcher-kva.de"},
      {"Bücher.DE", Strictness::Strict, "xn--bcher-kva.de"},
      {"EXAMPLE.com", Strictness::Lenient, "example.com"},
      {"a_b.com", Strictness::Lenient, "a_b.com"},
      {"a_b.com", Strictness::Strict, nullptr},
      {"-x.com", Strictness::Lenient, "-x.com"},
      {"-x.com", Strictness::Strict, nullptr},
      {"xn--a", Strictness::Lenient, "xn--a"},  // ASCII is only lowercased
      {"xn--a", Strictness::Strict, nullptr},
      {"xn--a.ß", Strictness::Lenient, nullptr},
      {"a%b", Strictness::Lenient, nullptr},
      {"a\u3002b", Strictness::Lenient, "a.b"},
      {"\u00ad", Strictness::Lenient, nullptr},  // maps to nothing
      {"\u1e9e.de", Strictness::Lenient, "xn--zca.de"},
      {"\u10a0.ge", Strictness::Lenient, "xn--rkj.ge"},
      {"\xff.de", Strictness::Lenient, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto result = domain_to_ascii(c.input, c.strictness);
    if (c.expected) {
      // Stops before the result is dereferenced below, which needs a value.
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, c.expected);
    } else {
      EXPECT_FALSE(result) << *result;
    }
  }
}

TEST(Url, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
  // U+FFFD is the bytes EF BF BD in UTF-8, hence the three escapes. The lone C3 starts a two-byte
  // sequence that the input ends too early, so it becomes one replacement character as well.
  EXPECT_EQ(must_parse("http://h/\xff?\xc3").href(), "http://h/%EF%BF%BD?%EF%BF%BD");
  // A UTF-16 surrogate written as UTF-8 is three broken bytes, as a UTF-8 decoder sees it.
  EXPECT_EQ(must_parse("sc:\xed\xa0\x80").pathname(), "%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  // In a host the replacement character is not allowed, so broken bytes make the parse fail
  // instead of being escaped. The next line reaches the same state through a percent escape, which
  // is decoded first.
  EXPECT_FALSE(Url::parse("http://\xc3\x28.com/"));
  EXPECT_FALSE(Url::parse("http://%ff.com/"));
}

TEST(Url, FailuresCarryAText) {
  // The port 65536 is one above the largest 16-bit value, the long number does not fit a 32-bit
  // IPv4 address, and 256 is too large for the last of four parts. The entry "no-scheme" is a
  // relative reference and fails because no base is given.
  for (const char* input : {"", "no-scheme", "http://", "http://h:65536/", "http://[::1/",
                            "http://999999999999999999999999/", "http://1.2.3.256/"}) {
    const auto url = Url::parse(input);
    ASSERT_FALSE(url) << input;
    EXPECT_FALSE(url.error().empty()) << input;
  }
}

}  // namespace
}  // namespace vimo::url
