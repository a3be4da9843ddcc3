/*
 * Builds the application context from the embedded documents. The shell configuration, its version
 * and the capability are read in that order, and the first failure is returned as text. The
 * capability is then resolved against the manifests, and the parts are moved into one AppContext,
 * whose images and assets remain views of the embedded data.
 */
#include "app/config/app_context.h"

#include "base/json/reader.h"
#include "shell/acl/capability.h"
#include "shell/acl/manifests.h"

namespace vimo::config {

namespace {

constexpr std::string_view kTrayImagePath = "png/tray-icon.png";
constexpr std::string_view kAuthor = "quillmoss";
// The wrapper's tagline behind two emoji, 55 bytes in all.
constexpr std::string_view kDescription =
    "\xF0\x9F\x8C\x90\xF0\x9F\x96\xA5 Turn any web site into a desktop app, quickly.";
constexpr std::string_view kShortName = "vimo";

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  std::size_t index = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t begin = index;
    std::uint64_t value = 0;
    while (index < text.size() && text[index] >= '0' && text[index] <= '9') {
      // Checked before multiplying: up to this bound, value * 10 plus any digit still fits in 64
      // bits, so the sum cannot wrap round to a small number.
      if (value > (UINT64_MAX - 9) / 10) return fail("invalid version `" + std::string(text) + "`");
      value = value * 10 + static_cast<std::uint64_t>(text[index] - '0');
      ++index;
    }
    const std::size_t digits = index - begin;
    // A lone "0" is a valid part, but "01" is refused, and so is an empty part, as in "1..2".
    if (digits == 0 || (digits > 1 && text[begin] == '0')) {
      return fail("invalid version `" + std::string(text) + "`");
    }
    *parts[i] = value;
    if (i < 2) {
      if (index == text.size() || text[index] != '.') {
        return fail("invalid version `" + std::string(text) + "`");
      }
      ++index;
    }
  }
  // Catches whatever follows the third number, such as the "-beta" of "1.2.3-beta" or a fourth
  // part.
  if (index != text.size()) return fail("invalid version `" + std::string(text) + "`");
  return version;
}

Result<AppContext> create_app_context(const EmbeddedDocuments& documents) {
  auto config = read_shell_config(documents.shell_config);
  if (!config) return fail("Failed to parse shell config: " + json::to_string(config.error()));
  auto version = parse_semantic_version(config->version);
  if (!version) return fail(version.error());
  auto capability = acl::read_capability(documents.capability);
  if (!capability) return fail("Failed to parse capability: " + capability.error());

  acl::AccessControl access_control(acl::all_manifests());
  if (auto status = access_control.add_capability(*capability); !status)
    return fail(status.error());

  PackageInfo package;
  package.name = config->product_name.value_or(std::string(kShortName));
  package.version = *version;
  package.authors = {std::string(kAuthor)};
  package.description = std::string(kDescription);
  package.short_name = std::string(kShortName);

  // The configuration is moved out here, so everything taken from it, such as the product name and
  // version, has to be read above.
  return AppContext{
      std::move(*config),
      TrayDeclaration{std::string(kTrayId), std::string(kTrayImagePath), documents.tray_icon},
      std::move(package),
      documents.window_icon,
      documents.window_icon_128,
      documents.assets,
      std::move(access_control),
  };
}

}  // namespace vimo::config
