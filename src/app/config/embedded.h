#pragma once

// The documents, values and art chosen when the program was built (the VIMO_* CMake options); the
// build generates the definition of embedded_documents(). Nothing at run time changes them.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vimo::config {

// A 512 x 512 image with straight alpha, as the PNG file of the art (checked at build time). It
// stays compressed until something shows it: the raw pixels would be 1 MiB each.
struct PngImage {
  std::span<const std::uint8_t> bytes;
};

// One file of the application's own local pages, by its path relative to the pages folder.
struct EmbeddedAsset {
  std::string_view path;
  std::string_view bytes;
};

struct EmbeddedDocuments {
  std::string_view wrapper_config;  // the wrapper configuration ("vimo.json" in messages)
  std::string_view shell_config;    // the shell configuration
  std::string_view capability;      // the capability document "vimo-capability"
  std::optional<std::string_view> injected_script;  // VIMO_INJECTED_SCRIPT's text
  std::optional<std::string_view> extensions_dir;   // VIMO_EXTENSIONS_DIR
  bool runtime_identity = false;                    // VIMO_RUNTIME_IDENTITY
  PngImage window_icon;
  PngImage window_icon_128;  // the same art scaled at build time: what the windows show
  PngImage tray_icon;
  std::span<const EmbeddedAsset> assets;  // VIMO_LOCAL_PAGES_DIR's files; empty without it
};

const EmbeddedDocuments& embedded_documents();

}  // namespace vimo::config
