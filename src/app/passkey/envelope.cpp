/*
 * Turns the text a page posted into an Envelope, or into nothing when the text does not fit.
 * read_envelope walks the outer object once, gathers the id and the kind, and sets the options
 * aside as raw text. Once the kind is known, read_options parses that text with the record type
 * for a create or a get. The record types nest, outer ones naming inner ones as codecs, and each
 * is built on first use and shared by later calls.
 */
#include "app/passkey/envelope.h"

#include <array>
#include <limits>

#include "base/json/record.h"

namespace vimo::passkey {
namespace {

using json::Codec;
using json::or_default;
using json::Outcome;
using json::Reader;
using json::RecordType;

// The static lives until the process ends, so the returned reference stays valid, and C++ lets
// only one thread build it.
const RecordType<Descriptor>& descriptor_type() {
  static const auto type = RecordType<Descriptor>("Descriptor").field("id", &Descriptor::id);
  return type;
}

// An entry without a type gets an empty string, which never equals the "public-key" that create
// looks for, so it cannot count as a supported algorithm.
const RecordType<Parameter>& parameter_type() {
  static const auto type = RecordType<Parameter>("Parameter")
                               .field("type", &Parameter::type, or_default(std::string()))
                               .field("alg", &Parameter::alg);
  return type;
}

// An absent id stays nullopt rather than becoming an empty string, so rp_id_for_origin can tell
// that the page named none.
const RecordType<RelyingParty>& relying_party_type() {
  static const auto type = RecordType<RelyingParty>("RelyingParty")
                               .field("id", &RelyingParty::id, or_default(std::nullopt));
  return type;
}

// The id has no fallback, unlike the two names. It is still base64url text here; create decodes it
// and checks its length.
const RecordType<User>& user_type() {
  static const auto type =
      RecordType<User>("User")
          .field("id", &User::id)
          .field("name", &User::name, or_default(std::string()))
          .field("displayName", &User::display_name, or_default(std::string()));
  return type;
}

const RecordType<Selection>& selection_type() {
  static const auto type =
      RecordType<Selection>("Selection")
          .field("authenticatorAttachment", &Selection::authenticator_attachment,
                 or_default(std::nullopt))
          .field("userVerification", &Selection::user_verification, or_default(std::nullopt));
  return type;
}

// "extensions" may be any JSON value; only an object whose "credProps" is true matters.
Codec<CredProps> extensions() {
  return [](Reader& reader, CredProps& out) -> Outcome {
    // The value is consumed whatever its kind, and an unexpected shape is no error: both [] and
    // {"credProps": 1} end as NotAsked.
    auto value = reader.read_value();
    if (!value) return fail(value.error());
    const json::Value* flag =
        value->kind() == json::Value::Kind::Object ? value->find("credProps") : nullptr;
    const bool asked =
        flag != nullptr && flag->kind() == json::Value::Kind::Bool && flag->as_bool();
    out = asked ? CredProps::Asked : CredProps::NotAsked;
    return {};
  };
}

// A missing "rp" reads like one without an id. A missing "pubKeyCredParams" gives an empty list,
// which create accepts as no restriction on the algorithm.
const RecordType<CreateOptions>& create_options_type() {
  static const auto type =
      RecordType<CreateOptions>("CreateOptions")
          .field("challenge", &CreateOptions::challenge)
          .field("rp", &CreateOptions::rp, or_default(RelyingParty{}),
                 json::record(relying_party_type()))
          .field("user", &CreateOptions::user, json::record(user_type()))
          .field("pubKeyCredParams", &CreateOptions::pub_key_cred_params,
                 or_default(std::vector<Parameter>{}), json::list(json::record(parameter_type())))
          .field("excludeCredentials", &CreateOptions::exclude_credentials,
                 or_default(std::vector<Descriptor>{}), json::list(json::record(descriptor_type())))
          .field("authenticatorSelection", &CreateOptions::authenticator_selection,
                 or_default(std::nullopt), json::nullable(json::record(selection_type())))
          .field("extensions", &CreateOptions::cred_props, or_default(CredProps::NotAsked),
                 extensions());
  return type;
}

const RecordType<GetOptions>& get_options_type() {
  static const auto type =
      RecordType<GetOptions>("GetOptions")
          .field("challenge", &GetOptions::challenge)
          .field("rpId", &GetOptions::rp_id, or_default(std::nullopt))
          .field("allowCredentials", &GetOptions::allow_credentials,
                 or_default(std::vector<Descriptor>{}), json::list(json::record(descriptor_type())))
          .field("userVerification", &GetOptions::user_verification, or_default(std::nullopt));
  return type;
}

// The order must match kNames in read_kind, which casts a position in that table to a Kind.
enum class Kind { Available, Cancel, Create, Get };

// The kind by its name, or by its index as an integer from 0 to 3.
std::optional<Kind> read_kind(Reader& reader) {
  static constexpr std::array<std::string_view, 4> kNames = {"available", "cancel", "create",
                                                             "get"};
  switch (reader.peek()) {
    case json::Next::String: {
      auto name = reader.read_string();
      if (!name) return std::nullopt;
      for (size_t i = 0; i < kNames.size(); ++i) {
        if (*name == kNames[i]) return static_cast<Kind>(i);
      }
      return std::nullopt;
    }
    case json::Next::Number: {
      // The bound is the highest index accepted, 4 - 1 = 3, so the cast below always lands on an
      // enumerator: 2 gives Create.
      auto index = reader.read_unsigned(kNames.size() - 1, "variant index 0 <= i < 4");
      if (!index) return std::nullopt;
      return static_cast<Kind>(*index);
    }
    default:
      return std::nullopt;
  }
}

// The reason for a failed read is dropped here; callers learn only that there are no options.
template <typename Options>
std::optional<Options> read_options(std::string_view text, const RecordType<Options>& type) {
  auto options = json::read(text, type);
  if (!options) return std::nullopt;
  return std::move(*options);
}

}  // namespace

std::optional<Envelope> read_envelope(std::string_view text) {
  if (text.size() > kMaxEnvelopeBytes) return std::nullopt;
  Reader reader(text);
  if (!reader.begin_object("struct Envelope")) return std::nullopt;
  Envelope envelope;
  // Zero is a valid id, so a separate flag tells whether one was seen. The kind needs none, as its
  // optional is empty until then.
  bool have_id = false;
  std::optional<Kind> kind;
  // The options can be read only once the kind is known, which may come later in the text.
  std::vector<std::string_view> public_keys;
  for (;;) {
    auto key = reader.next_key();
    if (!key) return std::nullopt;
    // An outer empty result is a read failure; an inner one marks the end of the object.
    if (!*key) break;
    if (**key == "id") {
      if (have_id) return std::nullopt;
      have_id = true;
      auto id = reader.read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
      if (!id) return std::nullopt;
      envelope.id = *id;
    } else if (**key == "kind") {
      if (kind) return std::nullopt;
      kind = read_kind(reader);
      if (!kind) return std::nullopt;
    } else if (**key == "publicKey") {
      auto raw = reader.read_raw();
      if (!raw) return std::nullopt;
      // Repeats are gathered, not refused at once, because the count matters only to create and
      // get, which need exactly one. An "available" message with two still passes.
      public_keys.push_back(*raw);
    } else if (!reader.skip_value()) {
      // Unknown keys are passed over; only a value that cannot be skipped ends the read.
      return std::nullopt;
    }
  }
  // A message without a kind is refused, while one without an id keeps the default 0.
  if (!reader.end_object() || !reader.finish() || !kind) return std::nullopt;

  switch (*kind) {
    case Kind::Available:
      envelope.request = Available{};
      return envelope;
    case Kind::Cancel:
      envelope.request = Cancel{};
      return envelope;
    case Kind::Create: {
      if (public_keys.size() != 1) return std::nullopt;
      auto options = read_options(public_keys.front(), create_options_type());
      if (!options) return std::nullopt;
      envelope.request = Create{std::move(*options)};
      return envelope;
    }
    case Kind::Get: {
      if (public_keys.size() != 1) return std::nullopt;
      auto options = read_options(public_keys.front(), get_options_type());
      if (!options) return std::nullopt;
      envelope.request = Get{std::move(*options)};
      return envelope;
    }
  }
  return std::nullopt;
}

}  // namespace vimo::passkey
