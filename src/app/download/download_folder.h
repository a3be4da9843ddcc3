#pragma once

// The download folder: where both the download command and the engine's own downloads save files.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/paths.h"

namespace vimo::download {

// The user's folders as the shell reports them, read on the main thread so that a download on
// its own thread never calls into the shell for them.
struct FolderPaths {
  // The XDG download directory; none when the desktop names none.
  std::optional<std::string> xdg_downloads;
  // The home folder, or the error text of looking it up.
  Result<std::string> home = fail(std::string("no home folder"));
};

// The shell's folders. Main thread only.
[[nodiscard]] FolderPaths folder_paths(const shell::Paths& paths);

// The user's Downloads folder: the XDG download directory, else "Downloads" under the home folder.
[[nodiscard]] Result<std::string> user_downloads_folder(const FolderPaths& folders);

// Resolves the `download_dir` setting and creates the folder with its parents. `setting` is none
// when the app has no configuration. "" is the Downloads folder, "~" and "~/rest" are taken under
// the home folder, anything else must be an absolute path without NUL bytes.
[[nodiscard]] Result<std::string> get_download_dir(const std::optional<std::string>& setting,
                                                   const FolderPaths& folders);

}  // namespace vimo::download
