/*
 * Derives the Downloads folder from two virtual lookups, passing a home folder failure on
 * unchanged.
 */
#include "shell/paths.h"

namespace vimo::shell {

Result<std::filesystem::path> Paths::download_dir() const {
  if (auto named = xdg_download_dir()) return std::move(*named);
  auto home = home_dir();
  if (!home) return home;
  return *home / "Downloads";
}

}  // namespace vimo::shell
