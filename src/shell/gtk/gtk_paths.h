#pragma once

#include <string>

#include "shell/paths.h"

namespace vimo::shell::gtk {

// The XDG folders as GLib reads them from the environment, the app's own named after its
// identifier.
class GtkPaths final : public Paths {
 public:
  explicit GtkPaths(std::string identifier) : m_identifier(std::move(identifier)) {}

  [[nodiscard]] Result<std::filesystem::path> user_data_dir() const override;
  [[nodiscard]] Result<std::filesystem::path> app_data_dir() const override;
  [[nodiscard]] Result<std::filesystem::path> app_local_data_dir() const override;
  [[nodiscard]] Result<std::filesystem::path> app_config_dir() const override;
  [[nodiscard]] Result<std::filesystem::path> home_dir() const override;
  [[nodiscard]] std::optional<std::filesystem::path> xdg_download_dir() const override;
  // The user's cache folder for the app ($XDG_CACHE_HOME/identifier).
  [[nodiscard]] std::filesystem::path app_cache_dir() const;

 private:
  std::string m_identifier;
};

}  // namespace vimo::shell::gtk
