#pragma once

// The path facility's commands ("plugin:path|..."): string logic on POSIX paths, which never
// touches the file system, and the app's own folders by name.
//
//   basename {path, ext?}     the last component; `ext` is cut from its end when it ends so
//   dirname {path}            everything before the last component
//   extname {path}            the last component's extension, without the dot
//   is_absolute {path}        true when the path starts with "/"
//   join {paths}              the paths one after the other; an absolute one starts anew
//   normalize {path}          "." and empty components dropped, ".." taken back lexically
//   resolve {paths}           join, made absolute against the working folder, normalised
//   resolve_directory {directory, path?}
//                             `path` (relative) inside one of the app's folders, normalised:
//                             "home", "data" (the user's data folder), "appData",
//                             "appLocalData", "appConfig", "download"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/bridge/bridge.h"
#include "shell/paths.h"

namespace vimo::shell {

// The pure operations behind the commands; errors are the texts a page gets.
namespace path {
[[nodiscard]] std::string normalize(std::string_view path);
[[nodiscard]] bool is_absolute(std::string_view path);
[[nodiscard]] std::string join(const std::vector<std::string>& paths);
[[nodiscard]] Result<std::string> basename(std::string_view path,
                                           std::optional<std::string_view> ext);
[[nodiscard]] Result<std::string> dirname(std::string_view path);
[[nodiscard]] Result<std::string> extname(std::string_view path);
// `cwd` is absolute.
[[nodiscard]] std::string resolve(const std::vector<std::string>& paths, std::string_view cwd);
}  // namespace path

// The path commands, for the command table; they read the app's folders from `paths`, on the main
// thread.
std::vector<bridge::Command> path_commands(const Paths& paths);

}  // namespace vimo::shell
