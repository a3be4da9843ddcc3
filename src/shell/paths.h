#pragma once

// The folders the app reads and writes, as the desktop names them (XDG on Linux).
#include <filesystem>
#include <optional>

#include "base/result.h"

namespace vimo::shell {

// Main thread or any: the answers are read from the environment and never change while the app
// runs.
class Paths {
 public:
  virtual ~Paths() = default;

  // The user's data folder ($XDG_DATA_HOME), the app's own data, local data and configuration
  // folders (named after the app's identifier) and the home folder.
  [[nodiscard]] virtual Result<std::filesystem::path> user_data_dir() const = 0;
  [[nodiscard]] virtual Result<std::filesystem::path> app_data_dir() const = 0;
  [[nodiscard]] virtual Result<std::filesystem::path> app_local_data_dir() const = 0;
  [[nodiscard]] virtual Result<std::filesystem::path> app_config_dir() const = 0;
  [[nodiscard]] virtual Result<std::filesystem::path> home_dir() const = 0;
  // The Downloads folder the user's desktop names; none when it names none (no user-dirs.dirs).
  [[nodiscard]] virtual std::optional<std::filesystem::path> xdg_download_dir() const = 0;

  // The Downloads folder: the desktop's, else "Downloads" under the home folder.
  [[nodiscard]] Result<std::filesystem::path> download_dir() const;
};

}  // namespace vimo::shell
