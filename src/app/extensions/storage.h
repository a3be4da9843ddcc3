#pragma once

// `storage.local` of the hosted extensions: one JSON object per extension, kept in
// "<folder>/<page host>.json" (atomic writes, private files) or, for an incognito host, in memory
// only. Requests come from the extensions' own script worlds as JSON text and are answered the
// same way. Main thread.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace vimo::extensions {

// What one extension may keep, as a browser allows for storage.local.
inline constexpr std::size_t kStorageQuota = std::size_t{10} * 1024 * 1024;

class Storage {
 public:
  // No folder: nothing is written and nothing read.
  explicit Storage(std::optional<std::filesystem::path> folder) : m_folder(std::move(folder)) {}

  // One request {"method": "storage.local.get|set|remove|clear", "args": [...]} of the extension
  // `id`; the answer is {"value": ...} or {"error": "..."}.
  std::string handle(std::string_view id, std::string_view request);

 private:
  json::Value& area(const std::string& id);
  std::optional<std::string> save(const std::string& id);

  std::optional<std::filesystem::path> m_folder;
  std::map<std::string, json::Value, std::less<>> m_areas;
};

}  // namespace vimo::extensions
