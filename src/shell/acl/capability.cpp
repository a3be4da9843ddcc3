/*
 * Reads a capability's JSON text into a Capability by way of a record description that names each
 * key and its default. The nested "remote" object goes through a codec of its own that flattens it
 * to a list of URLs. URL patterns and permission identifiers are kept as plain text here; they are
 * resolved when AccessControl::add_capability takes the capability.
 */
#include "shell/acl/capability.h"

#include "base/json/record.h"

namespace vimo::acl {

namespace {

struct RemoteSection {
  std::vector<std::string> urls;
};

// "remote": {"urls": [...]} holds the patterns; the capability keeps just the list.
json::Codec<std::vector<std::string>> remote_codec() {
  auto section = json::RecordType<RemoteSection>("Remote").field("urls", &RemoteSection::urls);
  auto read_section = json::record(std::move(section));
  return [read_section](json::Reader& reader, std::vector<std::string>& out) -> json::Outcome {
    RemoteSection value;
    // The list is handed over only after the whole section has been read, so a failure leaves
    // `out` as it was.
    if (auto ok = read_section(reader, value); !ok) return ok;
    out = std::move(value.urls);
    return {};
  };
}

const json::RecordType<Capability>& capability_type() {
  using C = Capability;
  using json::or_default;
  using Texts = std::vector<std::string>;
  // Built on the first call and kept for the life of the program, which is what makes returning a
  // reference valid. Fields without or_default must be present.
  static const auto type =
      json::RecordType<C>("Capability")
          .field("identifier", &C::identifier)
          .field("description", &C::description, or_default(std::string()))
          .field("local", &C::local, or_default(true))
          .field("remote", &C::remote_urls, or_default(Texts()), remote_codec())
          .field("webviews", &C::webviews, or_default(Texts()))
          .field("windows", &C::windows, or_default(Texts()))
          .field("permissions", &C::permissions)
          .field("platforms", &C::platforms, or_default(Texts()));
  return type;
}

}  // namespace

Result<Capability> read_capability(std::string_view json_text) {
  auto capability = json::read(json_text, capability_type());
  if (!capability) return fail(json::to_string(capability.error()));
  return std::move(*capability);
}

}  // namespace vimo::acl
