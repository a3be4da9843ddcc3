#pragma once

// The download folder: where both the download command and the engine's own downloads save files.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vimo::download {

// The user's folders as the desktop knows them. Implemented by the shell (XDG user directories).
class UserFolders {
 public:
  virtual ~UserFolders() = default;
  // The XDG download directory; none when the user has no user-dirs configuration naming one.
  [[nodiscard]] virtual std::optional<std::string> xdg_download_dir() const = 0;
  // The home folder, or the error text of looking it up.
  [[nodiscard]] virtual Result<std::string> home_dir() const = 0;
};

// The user's Downloads folder: the XDG download directory, else "Downloads" under the home folder.
[[nodiscard]] Result<std::string> user_downloads_folder(const UserFolders& folders);

// Resolves the `download_dir` setting and creates the folder with its parents. `setting` is none
// when the app has no configuration. "" is the Downloads folder, "~" and "~/rest" are taken under
// the home folder, anything else must be an absolute path without NUL bytes.
[[nodiscard]] Result<std::string> get_download_dir(const std::optional<std::string>& setting,
                                                   const UserFolders& folders);

}  // namespace vimo::download
