#include "app/download/download_folder.h"

#include <filesystem>
#include <system_error>

#include "app/download/file_names.h"

namespace vimo::download {

Result<std::string> user_downloads_folder(const UserFolders& folders) {
  if (auto xdg = folders.xdg_download_dir()) return std::move(*xdg);
  auto home = folders.home_dir();
  if (!home) return fail(std::move(home.error()));
  return join_path(*home, "Downloads");
}

Result<std::string> get_download_dir(const std::optional<std::string>& setting,
                                     const UserFolders& folders) {
  if (!setting) return fail(std::string("Missing app download configuration"));
  std::string path;
  if (setting->empty()) {
    auto downloads = user_downloads_folder(folders);
    if (!downloads) return downloads;
    path = std::move(*downloads);
  } else {
    if (*setting == "~" || setting->rfind("~/", 0) == 0) {
      auto home = folders.home_dir();
      if (!home) return fail(std::move(home.error()));
      const std::string_view rest = std::string_view(*setting).substr(setting->size() == 1 ? 1 : 2);
      if (!rest.empty() && rest.front() == '/') {
        return fail(
            std::string("Download directory after ~/ must be relative to the home directory"));
      }
      // The rest is taken as written: ".." and doubled separators inside it are the user's choice.
      path = rest.empty() ? std::move(*home) : join_path(*home, rest);
    } else {
      path = *setting;
    }
    if (path.empty() || path.front() != '/' || setting->find('\0') != std::string::npos) {
      return fail(std::string("Download directory must be an absolute path or ~/path"));
    }
  }
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) {
    return fail("Cannot create download directory " + path + ": " + error.message());
  }
  return path;
}

}  // namespace vimo::download
