/*
 * Works out the folder that downloads are saved in. folder_paths first takes the shell's answers
 * into a plain FolderPaths, so that get_download_dir can later combine them with the setting,
 * check the result and create the folder without the shell. Failures come back as error text.
 */
#include "app/download/download_folder.h"

#include <filesystem>
#include <system_error>

#include "app/download/file_names.h"

namespace vimo::download {

FolderPaths folder_paths(const shell::Paths& app_paths) {
  FolderPaths paths;
  if (auto downloads = app_paths.xdg_download_dir()) paths.xdg_downloads = downloads->string();
  if (auto home = app_paths.home_dir()) {
    paths.home = home->string();
  } else {
    // Kept for later instead of failing here: an XDG folder or an absolute setting works without a
    // home folder.
    paths.home = fail(home.error());
  }
  return paths;
}

Result<std::string> user_downloads_folder(const FolderPaths& folders) {
  if (folders.xdg_downloads) return *folders.xdg_downloads;
  if (!folders.home) return fail(folders.home.error());
  return join_path(*folders.home, "Downloads");
}

Result<std::string> get_download_dir(const std::optional<std::string>& setting,
                                     const FolderPaths& folders) {
  if (!setting) return fail(std::string("Missing app download configuration"));
  std::string path;
  if (setting->empty()) {
    auto downloads = user_downloads_folder(folders);
    if (!downloads) return downloads;
    path = std::move(*downloads);
  } else {
    if (*setting == "~" || setting->rfind("~/", 0) == 0) {
      const auto& home = folders.home;
      if (!home) return fail(home.error());
      // "~" drops one character and leaves nothing, "~/dl" drops two and leaves "dl"; "~//dl"
      // leaves "/dl", which the next check refuses.
      const std::string_view rest = std::string_view(*setting).substr(setting->size() == 1 ? 1 : 2);
      if (!rest.empty() && rest.front() == '/') {
        return fail(
            std::string("Download directory after ~/ must be relative to the home directory"));
      }
      // The rest is taken as written: ".." and doubled separators inside it are the user's choice.
      path = rest.empty() ? *home : join_path(*home, rest);
    } else {
      path = *setting;
    }
    // Tests the expanded path, so a relative home folder is refused too. A NUL would end the path
    // early in the system call.
    if (path.empty() || path.front() != '/' || setting->find('\0') != std::string::npos) {
      return fail(std::string("Download directory must be an absolute path or ~/path"));
    }
  }
  std::error_code error;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(path, error);
  if (error) {
    return fail("Cannot create download directory " + path + ": " + error.message());
  }
  return path;
}

}  // namespace vimo::download
