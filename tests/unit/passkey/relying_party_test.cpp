/*
 * Runs rp_id_for_origin over a table of page origins and requested ids, and checks either the
 * accepted id or a refusal with Failure::Security.
 */
#include "app/passkey/relying_party.h"

#include <gtest/gtest.h>

namespace vimo::passkey {
namespace {

struct Case {
  const char* scheme;
  const char* host;
  // No value means the page named no id and the host itself is used. An empty string is a request
  // like any other, and is refused.
  std::optional<std::string> requested;
  std::optional<std::string> rp_id;  // none: refused with SecurityError
};

TEST(RpIdForOrigin, FollowsTheRegistrableDomainRule) {
  const Case cases[] = {
      {"https", "Login.Example.com", std::nullopt, "login.example.com"},
      {"https", "Login.Example.com", "example.com", "example.com"},
      {"https", "Login.Example.com", "EXAMPLE.com", "example.com"},
      {"https", "Login.Example.com", "LOGIN.example.COM", "login.example.com"},
      {"https", "login.example.com", "ample.com", std::nullopt},  // not whole labels
      {"https", "login.example.com", "com", std::nullopt},        // public suffix
      {"https", "login.example.com", "other.example", std::nullopt},
      {"https", "login.example.com", "", std::nullopt},
      {"https", "login.example.com", "xample.com", std::nullopt},
      {"https", "a.b.example.co.uk", "example.co.uk", "example.co.uk"},
      {"https", "a.b.example.co.uk", "co.uk", std::nullopt},
      {"https", "login.example.unlistedtld", "example.unlistedtld", "example.unlistedtld"},
      {"https", "", std::nullopt, std::nullopt},
      {"http", "localhost", std::nullopt, "localhost"},
      {"http", "127.0.0.1", std::nullopt, "127.0.0.1"},
      {"http", "[::1]", std::nullopt, "[::1]"},
      {"http", "app.localhost", std::nullopt, "app.localhost"},
      {"http", "app.localhost", "app.localhost", "app.localhost"},
      {"http", "app.localhost", "localhost", std::nullopt},  // a single unlisted label
      {"http", "LOCALHOST", std::nullopt, std::nullopt},     // compared before lowering
      {"http", "10.0.0.1", std::nullopt, std::nullopt},
      {"http", "example.com", std::nullopt, std::nullopt},
      {"file", "", std::nullopt, std::nullopt},
      {"data", "", std::nullopt, std::nullopt},
      {"about", "", std::nullopt, std::nullopt},
      // Addresses have no registrable domain: a shorter dotted tail would name other hosts.
      {"https", "20.0.0.1", "0.0.1", std::nullopt},
      {"https", "20.0.0.1", "20.0.0.1", "20.0.0.1"},
      {"https", "203.0.113.7", std::nullopt, "203.0.113.7"},
  };
  for (const auto& c : cases) {
    // The port is 443 for the http rows too, so no expected result here depends on it.
    const auto result = rp_id_for_origin(PageOrigin{c.scheme, c.host, 443}, c.requested);
    const std::string label =
        std::string(c.scheme) + "://" + c.host + " asking " + c.requested.value_or("(none)");
    // The expected id also picks the branch. The ASSERTs stop the test before a result of the
    // wrong kind is read, and the label names the failing row.
    if (c.rp_id) {
      ASSERT_TRUE(result) << label;
      EXPECT_EQ(*result, *c.rp_id) << label;
    } else {
      ASSERT_FALSE(result) << label;
      EXPECT_EQ(result.error(), Failure::Security) << label;
    }
  }
}

}  // namespace
}  // namespace vimo::passkey
