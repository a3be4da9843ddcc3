/*
 * Lists the unpacked extensions in a folder by reading each manifest from disk. `installed` takes
 * the paths `unpacked` finds and hands each to `read_installed`, which settles the id, name, page
 * and action flag. No state is kept between calls, and failures come back as a shorter list or an
 * empty optional.
 */
#include "app/extensions/catalogue.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "app/extensions/manifest.h"
#include "base/text/utf8.h"

namespace vimo::extensions {

namespace fs = std::filesystem;

namespace {

// Looks `key` up in the messages of the manifest's `default_locale` alone. A missing locale,
// unreadable or malformed messages, or an unknown key each give the id, not the text written in
// the manifest.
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
  return text::repair_utf8(name.native());
}

std::vector<fs::path> unpacked(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code file_ec;
    // An entry that cannot be examined counts as having no manifest: this overload answers false
    // rather than throwing.
    if (fs::is_regular_file(it->path() / "manifest.json", file_ec)) out.push_back(it->path());
  }
  // path's operator< compares component by component, bytes within a component on POSIX.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<Installed> read_installed(const fs::path& extension) {
  // A path such as `extensions/dict/` ends in an empty component and would give an empty id.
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
  // One of the three given as an object is enough; `true` or null does not count.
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
