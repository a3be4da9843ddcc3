#pragma once

// The extensions folder as the user sees it: one unpacked WebExtension per sub-folder, each shown
// by its folder name, its display name and the page its menu item opens. Plain file reading on
// the caller's thread; every call reads the folder afresh.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vimo::extensions {

struct Installed {
  std::string id;    // the folder's name, invalid UTF-8 replaced by U+FFFD
  std::string name;  // the display name; the id when the manifest gives none that can be used
  std::optional<std::string> page;  // relative to the extension's root, no leading "/"
  // It declares a toolbar action (`action`, `browser_action`, `page_action`), which the menu
  // item stands in for even without a page.
  bool action = false;

  friend bool operator==(const Installed&, const Installed&) = default;
};

// The entries of `folder` that hold a "manifest.json" regular file, in ascending path order.
// Unreadable entries are skipped; an unreadable folder gives an empty list.
std::vector<std::filesystem::path> unpacked(const std::filesystem::path& folder);

// One extension folder as shown; none when its manifest cannot be read or is not valid JSON.
// A manifest that is JSON but not an object is shown by its folder name, without a page.
std::optional<Installed> read_installed(const std::filesystem::path& extension);

// read_installed of every entry of unpacked(folder), in that order, the unreadable ones left out.
std::vector<Installed> installed(const std::filesystem::path& folder);

// The folder's last component as UTF-8, each invalid byte sequence replaced by U+FFFD.
std::string folder_name(const std::filesystem::path& extension);

}  // namespace vimo::extensions
