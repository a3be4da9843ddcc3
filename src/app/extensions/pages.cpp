/*
 * Turns page paths into extension URLs and keeps the windows that show them. A request enters at
 * show_page, which first looks for a window still open under its key, then builds a spec from the
 * loaded extension, the catalogue and the current permissions, and hands it to the opener. The two
 * maps are filled together under one key, and reload walks the owners to find an extension's
 * windows.
 */
#include "app/extensions/pages.h"

#include "app/extensions/manifest.h"
#include "base/log.h"
#include "base/webext/page_path.h"

namespace vimo::extensions {

namespace {

// The bytes a URL path, query or fragment may hold as written (RFC 3986), "%" escapes included.
bool url_byte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?#%").find(c) != std::string_view::npos;
}

std::optional<std::string> string_at(const json::Value& object, std::string_view key) {
  if (object.kind() != json::Value::Kind::Object) return std::nullopt;
  const json::Value* value = object.find(key);
  if (!value || value->kind() != json::Value::Kind::String) return std::nullopt;
  return value->as_string();
}

// "//a/options.html" becomes "a/options.html"; an empty text or one of slashes alone has nothing
// left and gives none.
std::optional<std::string> without_leading_slashes(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  const auto first = text->find_first_not_of('/');
  if (first == std::string::npos) return std::nullopt;
  return text->substr(first);
}

}  // namespace

std::optional<std::string> page_url(std::string_view host, std::string_view page) {
  // The page must already be in URL form: a byte outside the set refuses it instead of being
  // escaped, so "my page.html" gives none.
  for (char c : page) {
    if (!url_byte(c)) return std::nullopt;
  }
  auto path = confine_page_path(page);
  if (!path) return std::nullopt;
  return "webkit-extension://" + std::string(host) + "/" + *path;
}

std::optional<std::string> options_page(const json::Value& manifest) {
  if (manifest.kind() != json::Value::Kind::Object) return std::nullopt;
  // An `options_ui` that is no object, or whose `page` is no string, falls through to
  // `options_page`.
  if (const json::Value* ui = manifest.find("options_ui")) {
    if (auto page = string_at(*ui, "page")) return without_leading_slashes(std::move(page));
  }
  return without_leading_slashes(string_at(manifest, "options_page"));
}

std::optional<std::string> open_page(const Host* host, std::string_view id) {
  if (!host) return std::nullopt;
  for (const Installed& entry : host->catalog()) {
    if (entry.id == id) return entry.page;
  }
  return std::nullopt;
}

void Pages::show_page(const Host* host, const std::optional<std::string>& page,
                      std::string_view id) {
  if (!host) return;
  // An absent page is keyed as an empty one, before the manifest is read, so repeated requests for
  // the options page find the same window.
  const std::string key = page_window_key(id, page.value_or(""));
  if (auto found = m_windows.find(key); found != m_windows.end()) {
    shell::ExtensionPageWindow& window = *found->second;
    // A window that is neither counts as closed; its entry is replaced only once a new window has
    // opened.
    if (window.visible() || window.minimized()) {
      window.bring_to_front();
      return;
    }
  }
  const shell::HostedExtension* extension = host->loaded(id);
  if (!extension) {
    log_line("The extension " + std::string(id) + " is not loaded");
    return;
  }
  shell::ExtensionPageSpec spec;
  spec.extension_id = extension->id;
  for (const Installed& entry : host->catalog()) {
    if (entry.id == id) {
      spec.title = entry.name;
      break;
    }
  }
  std::optional<std::string> path = page;
  if (!path) {
    if (auto manifest = parse_json(extension->manifest)) path = options_page(*manifest);
  }
  std::optional<std::string> url = path ? page_url(extension->host, *path) : std::nullopt;
  if (!url) {
    log_line("The extension " + std::string(id) + " has no page to show");
    return;
  }
  spec.url = std::move(*url);
  spec.clipboard_read = m_permissions.has(*extension, "clipboardRead");
  spec.clipboard_write = m_permissions.has(*extension, "clipboardWrite");
  spec.ephemeral = host->ephemeral();
  spec.width = kPageWidth;
  spec.height = kPageHeight;
  auto window = m_open(std::move(spec));
  if (!window) {
    log_line("Could not open the page of the extension " + std::string(id) + ": " + window.error());
    return;
  }
  (*window)->bring_to_front();
  // Both maps must get the same key: reload takes keys from the owners and looks them up with
  // at(), which throws on a missing one.
  m_windows.insert_or_assign(key, std::move(*window));
  m_owners.insert_or_assign(key, std::string(id));
}

void Pages::reload(std::string_view id) {
  for (const auto& [key, owner] : m_owners) {
    if (owner != id) continue;
    shell::ExtensionPageWindow& window = *m_windows.at(key);
    if (window.visible() || window.minimized()) window.reload();
  }
}

}  // namespace vimo::extensions
