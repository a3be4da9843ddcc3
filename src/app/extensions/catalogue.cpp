#include "app/extensions/catalogue.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "app/extensions/manifest.h"

namespace vimo::extensions {

namespace fs = std::filesystem;

namespace {

// The length of the UTF-8 sequence at the start of `s` and whether it is complete and valid. An
// invalid one is as long as its longest valid beginning (at least 1), so that a cut-off character
// becomes one U+FFFD, as decoders do. Overlong forms, surrogates and values above U+10FFFF are
// invalid.
std::pair<std::size_t, bool> utf8_sequence(std::string_view s) {
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return {1, true};
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < n; ++i) {
    if (i >= s.size()) return {i, false};
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {i, false};
  }
  return {n, true};
}

std::string localised_name(const fs::path& extension, const json::Value& manifest,
                           std::string_view key, const std::string& id) {
  const json::Value* locale = manifest.find("default_locale");
  if (locale == nullptr || locale->kind() != json::Value::Kind::String) return id;
  auto text = read_messages(extension, locale->as_string());
  if (!text) return id;
  auto messages = parse_json(*text);
  if (!messages) return id;
  return find_message(*messages, key).value_or(id);
}

}  // namespace

std::string folder_name(const fs::path& extension) {
  const fs::path name = extension.filename();
  std::string_view raw = name.native();
  std::string out;
  while (!raw.empty()) {
    const auto [length, valid] = utf8_sequence(raw);
    if (valid)
      out.append(raw.substr(0, length));
    else
      out += "\xEF\xBF\xBD";
    raw.remove_prefix(length);
  }
  return out;
}

std::vector<fs::path> unpacked(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code file_ec;
    if (fs::is_regular_file(it->path() / "manifest.json", file_ec)) out.push_back(it->path());
  }
  // path's operator< compares component by component, bytes within a component on POSIX.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<Installed> read_installed(const fs::path& extension) {
  if (!extension.has_filename()) return std::nullopt;
  Installed out;
  out.id = folder_name(extension);
  auto text = read_bounded(extension / "manifest.json", kManifestLimit);
  if (!text) return std::nullopt;
  auto manifest = parse_json(*text);
  if (!manifest) return std::nullopt;
  out.name = out.id;
  if (manifest->kind() != json::Value::Kind::Object) return out;
  if (const json::Value* name = manifest->find("name");
      name != nullptr && name->kind() == json::Value::Kind::String) {
    const std::string& written = name->as_string();
    auto key = message_key(written);
    out.name = key ? localised_name(extension, *manifest, *key, out.id) : written;
  }
  out.page = manifest_page(*manifest);
  for (const char* key : {"action", "browser_action", "page_action"}) {
    const json::Value* action = manifest->find(key);
    if (action && action->kind() == json::Value::Kind::Object) out.action = true;
  }
  return out;
}

std::vector<Installed> installed(const fs::path& folder) {
  std::vector<Installed> out;
  for (const fs::path& extension : unpacked(folder))
    if (auto entry = read_installed(extension)) out.push_back(std::move(*entry));
  return out;
}

}  // namespace vimo::extensions
