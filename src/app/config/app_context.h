#pragma once

// The generated application context: what the window shell needs before it can build the
// application. Everything in it is fixed when the program is built; one call makes it at
// start-up and nothing changes it afterwards, except that setup adds the remote capability to
// its access control.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/config/embedded.h"
#include "app/config/shell_config.h"
#include "base/result.h"
#include "shell/acl/access_control.h"

namespace vimo::config {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "MAJOR.MINOR.PATCH" of decimal numbers without leading zeros (pre-release and build suffixes
// are not used here and are refused).
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string description;
  std::string short_name;  // "vimo"
};

// The tray the shell builds with the application; setup removes it at once and builds its own.
struct TrayDeclaration {
  std::string id;          // "vimo-tray"
  std::string image_path;  // the image's name under "png/"
  PngImage image;
};

struct AppContext {
  ShellConfig config;
  TrayDeclaration tray;
  PackageInfo package;
  PngImage default_window_icon;
  PngImage default_window_icon_128;  // the same at 128 x 128: what the shell shows
  // The app's own local pages, served only to windows whose url_type is "local".
  std::span<const EmbeddedAsset> assets;
  // The compiled capability "vimo-capability" resolved against the manifests: the 50 commands
  // for the app's own local pages in web views labelled "vimo" or "vimo-*".
  acl::AccessControl access_control;
};

inline constexpr std::string_view kTrayId = "vimo-tray";

// Builds the context from the given documents. Fails only if a compiled-in document is broken,
// which the build-time check already rules out for the product's own documents.
Result<AppContext> create_app_context(const EmbeddedDocuments& documents);
Result<AppContext> create_app_context();

}  // namespace vimo::config
