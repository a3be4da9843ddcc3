/*
 * Answers folder queries from GLib's per-user directories and appends the identifier for the app's
 * own folders.
 */
#include "shell/gtk/gtk_paths.h"

#include <glib.h>

namespace vimo::shell::gtk {

Result<std::filesystem::path> GtkPaths::user_data_dir() const {
  const gchar* dir = g_get_user_data_dir();
  if (!dir || !*dir) return fail(std::string("no user data folder"));
  return std::filesystem::path(dir);
}

// A failure of user_data_dir is passed on unchanged. With a data folder of /home/u/.local/share
// and the identifier "app", the result is /home/u/.local/share/app; the folder is not created
// here.
Result<std::filesystem::path> GtkPaths::app_data_dir() const {
  auto base = user_data_dir();
  if (!base) return base;
  return *base / m_identifier;
}

// There is no separate local data folder here, so both queries name the same place.
Result<std::filesystem::path> GtkPaths::app_local_data_dir() const {
  return app_data_dir();
}

Result<std::filesystem::path> GtkPaths::app_config_dir() const {
  const gchar* dir = g_get_user_config_dir();
  if (!dir || !*dir) return fail(std::string("no user configuration folder"));
  return std::filesystem::path(dir) / m_identifier;
}

Result<std::filesystem::path> GtkPaths::home_dir() const {
  const gchar* dir = g_get_home_dir();
  if (!dir || !*dir) return fail(std::string("no home folder"));
  return std::filesystem::path(dir);
}

// Unlike the other lookups, a missing folder here is an empty optional and not a failure, so
// callers can choose a fallback.
std::optional<std::filesystem::path> GtkPaths::xdg_download_dir() const {
  // NULL when user-dirs.dirs is missing.
  if (const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) {
    return std::filesystem::path(dir);
  }
  return std::nullopt;
}

std::filesystem::path GtkPaths::app_cache_dir() const {
  const gchar* cache = g_get_user_cache_dir();
  return std::filesystem::path(cache ? cache : "") / m_identifier;
}

}  // namespace vimo::shell::gtk
