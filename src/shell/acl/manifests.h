#pragma once

// Permission manifests: for each component that has commands, the permissions that capabilities
// may name, each allowing or denying a list of commands, and the component's default set.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vimo::acl {

struct Permission {
  std::string identifier;          // "allow-open", without the component's prefix
  std::vector<std::string> allow;  // full command names as pages call them
  std::vector<std::string> deny;
};

struct PermissionManifest {
  // The prefix that capabilities write before a permission of this component and a ':': "" for
  // the application's own manifest, "core:window" for a part of the core, "notification" for a
  // facility.
  std::string component;
  std::vector<Permission> permissions;
  // What "<component>:default" expands to: permissions of this manifest, or fully qualified
  // identifiers of other manifests (the core's default set is made of its parts' sets).
  std::vector<std::string> default_set;
};

// The application's own commands, in the order the dispatcher recognises them.
inline constexpr std::string_view kAppCommands[] = {
    "download_file",   "send_notification",    "close_notification",  "increment_dock_badge",
    "set_dock_badge",  "set_dock_badge_label", "clear_dock_badge",    "update_theme_mode",
    "set_zoom",        "webview_navigate",     "set_title_bar_color", "quit_app",
    "reveal_download",
};

// "allow-" or "deny-" and the command name with every '_' replaced by '-'.
std::string allow_permission_name(std::string_view command);
std::string deny_permission_name(std::string_view command);

// The application's manifest: one allow and one deny permission per own command, no default set.
PermissionManifest app_manifest();

// The shell's 17 manifests: the core as a whole, its parts app, event, image, menu, path,
// resources, tray, webview and window, and the facilities global-shortcut, http, notification,
// oauth, opener, shell and window-state. Shell commands are named "plugin:<part>|<command>".
std::vector<PermissionManifest> shell_manifests();

// The application's manifest followed by the shell's.
std::vector<PermissionManifest> all_manifests();

}  // namespace vimo::acl
