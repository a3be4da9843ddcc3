/*
 * Tests how a request from the page is parsed into a typed envelope or refused. A large table
 * settles which texts are accepted; two further tests look at the values that come out, the
 * request number, the kind and the options with their defaults. The helpers build texts around one
 * varying part, such as the options, the nesting depth or the total size, so that a row fails for
 * that part alone.
 */
#include "app/passkey/envelope.h"

#include <gtest/gtest.h>

#include <string>

namespace vimo::passkey {
namespace {

// The least that create accepts: a challenge and a user with an id. The refused rows mostly add
// one bad field to it.
constexpr const char* kCreate = R"({"challenge":"AAAA","user":{"id":"AQ"}})";

std::string create_with(const std::string& options) {
  return R"({"id":1,"kind":"create","publicKey":)" + options + "}";
}

// Arrays inside each other, `depth` levels deep, with balanced brackets.
std::string nested(int depth) {
  return std::string(static_cast<size_t>(depth), '[') +
         std::string(static_cast<size_t>(depth), ']');
}

// An "available" request padded with an unknown key to exactly `size` bytes.
std::string padded(std::size_t size) {
  const std::string head = R"({"kind":"available","x":")";
  // The 2 is for the closing quote and brace, so the result has exactly `size` characters. `size`
  // must not be smaller than the head plus 2, or the subtraction wraps.
  return head + std::string(size - head.size() - 2, 'p') + "\"}";
}

// Key names are case-sensitive, so "Kind" and "ID" count as unknown keys, which may repeat. A
// repeated "kind" or "id" is refused. "publicKey" is ignored for available and cancel, even when
// repeated, but needed once for create and get. The request number must be an unsigned 64-bit
// integer, so 1e2 and 2^64 are both refused.
TEST(ReadEnvelope, AcceptsOrRefusesByTheProtocolRules) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // In the options, null is accepted for "authenticatorSelection", "extensions" and "rpId" but
  // refused for "rp", a user name and "excludeCredentials". Nesting may reach 128 levels: the
  // envelope and "publicKey" take two, which leaves 126 for "extensions", while an unknown key of
  // the envelope has 127. The array form takes seven values, and an eighth is refused.
  const Case cases[] = {
      {R"({"kind":"available"})", true},
      {R"(  {"kind":"cancel"}  )", true},
      {R"({"id":3,"kind":"create"})", false},  // no "publicKey"
      {R"({"kind":"Create","publicKey":{}})", false},
      {R"({"kind":4})", false},
      {R"({"kind":-1})", false},
      {R"({"kind":1.0})", false},
      {R"({"kind":true})", false},
      {R"({"kind":null})", false},
      {R"({"id":1})", false},
      {R"({"kind":"available","kind":"available"})", false},
      {R"({"id":1,"id":1,"kind":"available"})", false},
      {R"({"kind":"available","x":1,"x":2,"Kind":"y","ID":"z"})", true},
      {R"({"kind":"available","publicKey":5})", true},
      {R"({"kind":"cancel","publicKey":1,"publicKey":2})", true},
      {R"({"kind":"get","publicKey":{"challenge":"AA"},"publicKey":{"challenge":"AA"}})", false},
      {R"({"kind":"available","id":-1})", false},
      {R"({"kind":"available","id":1.5})", false},
      {R"({"kind":"available","id":1e2})", false},
      {R"({"kind":"available","id":"1"})", false},
      {R"({"kind":"available","id":null})", false},
      {R"({"kind":"available","id":18446744073709551616})", false},
      {R"([{"kind":"available"}])", false},
      {R"(["available"])", false},
      {R"("available")", false},
      {"", false},
      {R"({"kind":"available"} {})", false},
      {R"({"kind":"available"}x)", false},
      {R"({"kind":"available")", false},
      // Options
      {create_with(kCreate), true},
      {create_with(R"({"user":{"id":"AQ"}})"), false},
      {create_with(R"({"challenge":"AAAA"})"), false},
      {create_with(R"({"challenge":5,"user":{"id":"AQ"}})"), false},
      {create_with(R"({"challenge":"AAAA","challenge":"AAAA","user":{"id":"AQ"}})"), false},
      {create_with(R"({"challenge":"AAAA","user":{"id":"AQ"},"rp":null})"), false},
      {create_with(R"({"challenge":"AAAA","user":{"id":"AQ","name":null}})"), false},
      {create_with(R"({"challenge":"AAAA","user":{"id":"AQ"},"excludeCredentials":null})"), false},
      {create_with(
           R"({"challenge":"AAAA","user":{"id":"AQ"},"pubKeyCredParams":[{"type":"public-key"}]})"),
       false},
      {create_with(R"({"challenge":"AAAA","user":{"id":"AQ"},"pubKeyCredParams":[{"alg":-7.0}]})"),
       false},
      {create_with(
           R"({"challenge":"AAAA","user":{"id":"AQ"},"pubKeyCredParams":[{"alg":9223372036854775808}]})"),
       false},
      {create_with(R"({"challenge":"AAAA","user":{"id":"AQ"},"pubKeyCredParams":{"alg":-7}})"),
       false},
      {create_with(
           R"({"challenge":"AAAA","user":{"id":"AQ"},"excludeCredentials":[{"type":"public-key"}]})"),
       false},
      {create_with(
           R"({"challenge":"AAAA","user":{"id":"AQ"},"authenticatorSelection":null,"extensions":null})"),
       true},
      {create_with(R"(["AAAA",{},{"id":"AQ"},[],[],null,5,"surplus"])"), false},
      {create_with(R"(["AAAA",{}])"), false},  // "user" is refused when absent
      {create_with(R"({"challenge":"AAAA","user":["AQ","n","d"]})"), true},
      {create_with(R"({"challenge":"AAAA","user":{"id":"AQ"},"extensions":)" + nested(126) + "}"),
       true},
      {create_with(R"({"challenge":"AAAA","user":{"id":"AQ"},"extensions":)" + nested(127) + "}"),
       false},
      {R"({"kind":"available","x":)" + nested(127) + "}", true},  // 128 levels in all
      {R"({"kind":"available","x":)" + nested(128) + "}", false},
      {R"({"kind":"get","publicKey":{"challenge":"AA","rpId":null,"allowCredentials":[]}})", true},
      {R"({"kind":"get","publicKey":{"challenge":"AA","rpId":5}})", false},
      {R"({"kind":"get","publicKey":{"rpId":"a"}})", false},
      {R"({"kind":"get","publicKey":null})", false},
      {padded(kMaxEnvelopeBytes), true},
      {padded(kMaxEnvelopeBytes + 1), false},
  };
  for (const auto& c : cases) {
    // The text is cut in the message because the padded rows are as long as the size limit.
    EXPECT_EQ(read_envelope(c.text).has_value(), c.accepted) << c.text.substr(0, 200);
  }
}

TEST(ReadEnvelope, ReadsKindsByNameOrIndexAndTheRequestNumber) {
  auto available = read_envelope(R"({"kind":"available"})");
  ASSERT_TRUE(available);
  // A request without a number gets 0.
  EXPECT_EQ(available->id, 0u);
  EXPECT_TRUE(std::holds_alternative<Available>(available->request));

  // Index 1 is the same as "cancel". The number is the largest a uint64_t holds, so a detour
  // through a signed or floating type would change it.
  auto cancel = read_envelope(R"({"kind":1,"id":18446744073709551615})");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->id, 18446744073709551615u);
  EXPECT_TRUE(std::holds_alternative<Cancel>(cancel->request));

  // "publicKey" may come before the kind that says how to read it.
  auto get =
      read_envelope(R"({"publicKey":{"challenge":"AA","rpId":"Example.com",)"
                    R"("allowCredentials":[{"type":"public-key","id":"AQ"}]},"kind":3,"id":9})");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->id, 9u);
  // Asserted first because std::get throws when the variant holds another kind.
  ASSERT_TRUE(std::holds_alternative<Get>(get->request));
  const GetOptions& options = std::get<Get>(get->request).options;
  EXPECT_EQ(options.challenge, "AA");
  // The capitals are kept as sent; reading the envelope does not normalise the id.
  EXPECT_EQ(options.rp_id, "Example.com");
  ASSERT_EQ(options.allow_credentials.size(), 1u);
  EXPECT_EQ(options.allow_credentials[0].id, "AQ");
}

TEST(ReadEnvelope, FillsCreateOptionsAndTheirDefaults) {
  auto full = read_envelope(
      create_with(R"({"challenge":"AAAA","rp":{"id":"example.com","name":"x"},)"
                  R"("user":{"id":"AQ","name":"ann","displayName":"Ann"},)"
                  R"("pubKeyCredParams":[{"type":"public-key","alg":-7},{"alg":-257}],)"
                  R"("excludeCredentials":[{"id":"Ag"}],)"
                  R"("authenticatorSelection":{"authenticatorAttachment":"platform"},)"
                  R"("extensions":{"credProps":true}})"));
  ASSERT_TRUE(full);
  // A reference into `full`, which has to outlive it.
  const CreateOptions& o = std::get<Create>(full->request).options;
  EXPECT_EQ(o.rp.id, "example.com");
  EXPECT_EQ(o.user.id, "AQ");
  EXPECT_EQ(o.user.name, "ann");
  EXPECT_EQ(o.user.display_name, "Ann");
  ASSERT_EQ(o.pub_key_cred_params.size(), 2u);
  EXPECT_EQ(o.pub_key_cred_params[0].type, "public-key");
  EXPECT_EQ(o.pub_key_cred_params[0].alg, -7);
  // A parameter without a type is kept with an empty one and does not cause a refusal, whereas a
  // missing "alg" does.
  EXPECT_EQ(o.pub_key_cred_params[1].type, "");
  ASSERT_EQ(o.exclude_credentials.size(), 1u);
  ASSERT_TRUE(o.authenticator_selection);
  EXPECT_EQ(o.authenticator_selection->authenticator_attachment, "platform");
  EXPECT_EQ(o.cred_props, CredProps::Asked);

  // The array form: values in table order, defaults for what is missing at the end.
  auto short_form = read_envelope(create_with(R"(["AAAA", {}, {"id":"AQ"}])"));
  ASSERT_TRUE(short_form);
  const CreateOptions& s = std::get<Create>(short_form->request).options;
  EXPECT_EQ(s.challenge, "AAAA");
  // An empty "rp" leaves its id unset, so it can be told from an empty text, while a missing user
  // name simply becomes "".
  EXPECT_FALSE(s.rp.id);
  EXPECT_EQ(s.user.name, "");
  EXPECT_TRUE(s.pub_key_cred_params.empty());
  EXPECT_TRUE(s.exclude_credentials.empty());
  EXPECT_FALSE(s.authenticator_selection);
  EXPECT_EQ(s.cred_props, CredProps::NotAsked);

  // Only the boolean true under "credProps" in an object counts as asking. Other shapes are
  // ignored and must not refuse the envelope: "[true]" is not read as an array form here, and 1 is
  // not taken for true.
  for (const char* extensions :
       {R"({"credProps":1})", R"({"credProps":"true"})", "[true]", "true", R"({"other":true})"}) {
    auto e = read_envelope(create_with(R"({"challenge":"AAAA","user":{"id":"AQ"},"extensions":)" +
                                       std::string(extensions) + "}"));
    ASSERT_TRUE(e) << extensions;
    EXPECT_EQ(std::get<Create>(e->request).options.cred_props, CredProps::NotAsked) << extensions;
  }
}

}  // namespace
}  // namespace vimo::passkey
