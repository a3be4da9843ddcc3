/*
 * Describes the shell configuration as nested record types and reads JSON text through them. The
 * inner records for sizes, positions, bundle, security and app settings are built first and then
 * plugged into the outer type as field codecs. The identifier has a codec of its own, so a badly
 * formed one fails during reading like any other wrong value. load_shell_config wraps the reader
 * and turns its structured error into the text shown to the user.
 */
#include "app/config/shell_config.h"

#include "app/config/embedded.h"
#include "base/json/record.h"

namespace vimo::config {

namespace {

// Reads a string and then checks its form. The error is made by the reader, so a bad identifier is
// reported in the same way as other JSON errors, with the refused text quoted.
json::Codec<std::string> identifier_codec() {
  return [](json::Reader& reader, std::string& out) -> json::Outcome {
    auto text = reader.read_string();
    if (!text) return fail(text.error());
    if (!is_valid_identifier(*text)) {
      return fail(reader.error(json::Reader::invalid_value("string " + json::quote(*text),
                                                           "a reverse-domain identifier")));
    }
    out = std::move(*text);
    return {};
  };
}

const json::RecordType<ShellConfig>& shell_config_type() {
  using json::or_default;
  using json::record;
  auto size =
      json::RecordType<Size>("Size").field("width", &Size::width).field("height", &Size::height);
  auto position =
      json::RecordType<Position>("Position").field("x", &Position::x).field("y", &Position::y);
  auto disk_image = json::RecordType<DiskImageLayout>("DiskImageLayout")
                        .field("window_size", &DiskImageLayout::window_size, record(size))
                        .field("app_position", &DiskImageLayout::app_position, record(position))
                        .field("applications_link_position",
                               &DiskImageLayout::applications_link_position, record(position));
  using B = BundleSettings;
  auto bundle =
      json::RecordType<B>("BundleSettings")
          .field("targets", &B::targets, or_default(std::vector<std::string>()))
          .field("icon", &B::icon, or_default(std::vector<std::string>()))
          .field("resources", &B::resources, or_default(std::vector<std::string>()))
          .field("signing_identity", &B::signing_identity, or_default(std::string()))
          .field("hardened_runtime", &B::hardened_runtime, or_default(false))
          .field("entitlements", &B::entitlements, or_default(std::string()))
          .field("info_plist", &B::info_plist, or_default(std::string()))
          .field("disk_image", &B::disk_image, or_default(DiskImageLayout()), record(disk_image));
  auto security = json::RecordType<ShellSecurity>("ShellSecurity")
                      .field("content_security_policy", &ShellSecurity::content_security_policy)
                      .field("headers", &ShellSecurity::headers, or_default(json::Value::object()));
  using A = ShellAppSettings;
  // The window entries are kept as plain JSON values; this reader does not look into their fields.
  auto app = json::RecordType<A>("ShellAppSettings")
                 .field("windows", &A::windows, or_default(std::vector<json::Value>()))
                 .field("global_page_api", &A::global_page_api, or_default(false))
                 .field("security", &A::security, or_default(ShellSecurity()), record(security));
  using S = ShellConfig;
  // Initialised once, on the first call, and kept until the program ends, so callers may hold the
  // returned reference.
  static const auto type =
      json::RecordType<S>("ShellConfig")
          .field("product_name", &S::product_name)
          .field("identifier", &S::identifier, identifier_codec())
          .field("version", &S::version)
          .field("main_executable", &S::main_executable)
          .field("frontend_dir", &S::frontend_dir, or_default(std::string()))
          .field("app", &S::app, or_default(ShellAppSettings()), record(app))
          .field("bundle", &S::bundle, or_default(BundleSettings()), record(bundle));
  return type;
}

}  // namespace

// Splits the text at the dots and checks each label: ASCII letters, digits and inner hyphens,
// never empty. "com.example.my-app" has three good labels and passes; "com.-example" fails on its
// leading hyphen.
bool is_valid_identifier(std::string_view identifier) {
  std::size_t labels = 0;
  std::size_t begin = 0;
  // The comparison includes the end of the text on purpose. After the final dot of "com.example."
  // begin equals the size, and one more round finds the empty label and refuses it; an empty text
  // fails the same way.
  while (begin <= identifier.size()) {
    std::size_t end = identifier.find('.', begin);
    if (end == std::string_view::npos) end = identifier.size();
    const std::string_view label = identifier.substr(begin, end - begin);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    ++labels;
    // For the last label end is the size, so begin moves one past it and the loop stops.
    begin = end + 1;
  }
  // A single label such as "vimo" is well formed but is not a reverse-domain name.
  return labels >= 2;
}

Result<ShellConfig, json::Error> read_shell_config(std::string_view text) {
  return json::read(text, shell_config_type());
}

Result<ShellConfig, std::string> load_shell_config(const EmbeddedDocuments& documents) {
  auto config = read_shell_config(documents.shell_config);
  // create_app_context reports the same failure with the same words, so the message does not
  // depend on which of them reads the document.
  if (!config) return fail("Failed to parse shell config: " + json::to_string(config.error()));
  return std::move(*config);
}

}  // namespace vimo::config
