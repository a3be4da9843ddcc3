#pragma once

// An extension's popup and options page, each shown in a small window of its own whose web view
// runs in the extension's origin. One window per extension and page: asking again brings the
// same window back while the user has not closed it. Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/extensions/host.h"
#include "app/extensions/permissions.h"
#include "base/json/value.h"
#include "base/result.h"
#include "shell/extensions.h"

namespace vimo::extensions {

inline constexpr int kPageWidth = 420;
inline constexpr int kPageHeight = 620;

// "webkit-extension://{host}/{page}" for a page path of the extension; none when the path leaves
// the folder or is not written as a URL path (a space, a control or non-ASCII byte, a quote).
std::optional<std::string> page_url(std::string_view host, std::string_view page);

// The options page a manifest names: `options_ui.page`, else `options_page`, without leading
// slashes; none when neither is a non-empty string.
std::optional<std::string> options_page(const json::Value& manifest);

// The page the Extensions menu item of `id` opens: its catalogue entry's page; none without a
// host, without such an entry or when the entry names no page.
std::optional<std::string> open_page(const Host* host, std::string_view id);

class Pages {
 public:
  using OpenWindow = std::function<Result<std::shared_ptr<shell::ExtensionPageWindow>>(
      shell::ExtensionPageSpec spec)>;

  // `permissions` (what each extension holds now) outlives the pages.
  Pages(OpenWindow open, Permissions& permissions)
      : m_open(std::move(open)), m_permissions(permissions) {}

  // Shows `page` of the extension `id`, or its options page when `page` is none. Nothing without
  // a host; an extension that has not loaded or has no such page only gets its line on
  // standard error.
  void show_page(const Host* host, const std::optional<std::string>& page, std::string_view id);

  // The extension `id` was read again: its open page windows load their pages afresh.
  void reload(std::string_view id);

 private:
  OpenWindow m_open;
  Permissions& m_permissions;
  // By page_window_key; a closed window stays until the next request for its key replaces it.
  std::map<std::string, std::shared_ptr<shell::ExtensionPageWindow>, std::less<>> m_windows;
  // The extension of each key.
  std::map<std::string, std::string, std::less<>> m_owners;
};

}  // namespace vimo::extensions
