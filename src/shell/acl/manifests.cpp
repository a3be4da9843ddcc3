/*
 * Builds the permission manifests that AccessControl resolves identifiers against. Each command
 * yields an allow and a deny permission, named by one shared rule, and a component's default set
 * lists the names of allow permissions. Permission names use the bare command, while the grants
 * inside carry the full command with its "plugin:...|" prefix, the text a call is checked by.
 * all_manifests joins the application's manifest with those of the shell.
 */
#include "shell/acl/manifests.h"

#include <initializer_list>

namespace vimo::acl {

namespace {

// Only underscores change, so "emit_to" with "allow-" gives "allow-emit-to". Two commands that
// differ just in "_" against "-" would get the same permission name, and the lookup would stop at
// the first.
std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  for (char c : command)
    name += c == '_' ? '-' : c;
  return name;
}

// One component of the shell: its commands, each with an allow and a deny permission by the same
// naming rule as the application's, and the commands its default set allows.
PermissionManifest shell_component(std::string component, std::string_view command_prefix,
                                   std::initializer_list<std::string_view> commands,
                                   std::initializer_list<std::string_view> defaults) {
  PermissionManifest manifest;
  manifest.component = std::move(component);
  for (std::string_view command : commands) {
    const std::string full = std::string(command_prefix) + std::string(command);
    // For toggle_maximize of "core:window" this is "allow-toggle-maximize", holding
    // "plugin:window|toggle_maximize". The name must come from the bare command: with the prefix
    // in it, the colon would be taken for the end of a component name.
    manifest.permissions.push_back({allow_permission_name(command), {full}, {}});
    manifest.permissions.push_back({deny_permission_name(command), {}, {full}});
  }
  for (std::string_view command : defaults) {
    // Names are stored without their component, which AccessControl::collect puts in front. Each
    // default must also be among `commands`; otherwise the set names a permission that does not
    // exist, and every capability using the set fails to resolve.
    manifest.default_set.push_back(allow_permission_name(command));
  }
  return manifest;
}

}  // namespace

std::string allow_permission_name(std::string_view command) {
  return permission_name("allow-", command);
}

std::string deny_permission_name(std::string_view command) {
  return permission_name("deny-", command);
}

// The component stays empty, so identifiers without a colon, such as "allow-download-file", lead
// here. No default set is filled in, so a plain "default" resolves but grants nothing.
PermissionManifest app_manifest() {
  PermissionManifest manifest;
  for (std::string_view command : kAppCommands) {
    manifest.permissions.push_back({allow_permission_name(command), {std::string(command)}, {}});
    manifest.permissions.push_back({deny_permission_name(command), {}, {std::string(command)}});
  }
  return manifest;
}

std::vector<PermissionManifest> shell_manifests() {
  std::vector<PermissionManifest> manifests;
  // "core" has no permissions of its own, only a set of other sets. Expanding "core:default" goes
  // to "core:window:default" and on to "core:window:allow-theme", two levels below the start. Each
  // component listed here needs a manifest below, or "core:default" as a whole stops resolving.
  // The facilities outside "core:" are not part of it and have to be named by a capability
  // themselves.
  manifests.push_back({"core",
                       {},
                       {"core:app:default", "core:event:default", "core:image:default",
                        "core:menu:default", "core:path:default", "core:resources:default",
                        "core:tray:default", "core:webview:default", "core:window:default"}});
  manifests.push_back(shell_component("core:app", "plugin:app|",
                                      {"version", "name", "identifier", "default_window_icon"},
                                      {"version", "name", "identifier", "default_window_icon"}));
  manifests.push_back(shell_component("core:event", "plugin:event|",
                                      {"listen", "unlisten", "emit", "emit_to"},
                                      {"listen", "unlisten", "emit", "emit_to"}));
  manifests.push_back(shell_component("core:image", "plugin:image|",
                                      {"new", "from_bytes", "from_path", "rgba", "size"},
                                      {"new", "from_bytes", "from_path", "rgba", "size"}));
  manifests.push_back(shell_component("core:menu", "plugin:menu|",
                                      {"new", "append", "remove", "popup", "set_as_window_menu"},
                                      {"new", "append", "remove", "popup", "set_as_window_menu"}));
  manifests.push_back(shell_component("core:path", "plugin:path|",
                                      {"basename", "dirname", "extname", "is_absolute", "join",
                                       "normalize", "resolve", "resolve_directory"},
                                      {"basename", "dirname", "extname", "is_absolute", "join",
                                       "normalize", "resolve", "resolve_directory"}));
  manifests.push_back(shell_component("core:resources", "plugin:resources|", {"close"}, {"close"}));
  manifests.push_back(shell_component(
      "core:tray", "plugin:tray|", {"new", "set_icon", "set_menu", "set_tooltip", "set_visible"},
      {"new", "set_icon", "set_menu", "set_tooltip", "set_visible"}));
  // The default set is empty, yet the manifest has to exist because "core" names
  // "core:webview:default", which then resolves to no commands. Creating or closing a web view,
  // zoom, printing and the developer tools need explicit permissions.
  manifests.push_back(shell_component(
      "core:webview", "plugin:webview|",
      {"create_webview", "internal_toggle_devtools", "print", "set_webview_zoom", "webview_close"},
      {}));
  // The default set holds only commands named as queries of the window's state. Those named for
  // changing it, such as "close" or "set_title", must be granted one by one, for example with
  // "core:window:allow-set-title".
  manifests.push_back(shell_component(
      "core:window", "plugin:window|",
      {"close", "inner_size", "is_fullscreen", "is_maximized", "maximize", "minimize",
       "scale_factor", "set_fullscreen", "set_resizable", "set_title", "start_dragging", "theme",
       "title", "toggle_maximize", "unmaximize"},
      {"inner_size", "is_fullscreen", "is_maximized", "scale_factor", "theme", "title"}));
  // With an empty default set, "global-shortcut:default" is a valid identifier that allows
  // nothing; a capability has to list the commands it wants. The same holds for "http", "oauth"
  // and "opener" below.
  manifests.push_back(shell_component("global-shortcut", "plugin:global-shortcut|",
                                      {"register", "unregister", "unregister_all", "is_registered"},
                                      {}));
  manifests.push_back(shell_component(
      "http", "plugin:http|", {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body"}, {}));
  manifests.push_back(
      shell_component("notification", "plugin:notification|",
                      {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                       "get_active", "get_pending", "is_permission_granted", "list_channels",
                       "notify", "permission_state", "register_action_types", "register_listener",
                       "remove_active", "remove_listener", "request_permission", "show"},
                      {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                       "get_active", "get_pending", "is_permission_granted", "list_channels",
                       "notify", "permission_state", "register_action_types", "register_listener",
                       "remove_active", "remove_listener", "request_permission", "show"}));
  manifests.push_back(shell_component("oauth", "plugin:oauth|", {"start", "cancel"}, {}));
  manifests.push_back(shell_component("opener", "plugin:opener|",
                                      {"open_url", "open_path", "reveal_item_in_dir"}, {}));
  // A single command that the default set allows, so "shell:default" and "shell:allow-open" grant
  // the same thing.
  manifests.push_back(shell_component("shell", "plugin:shell|", {"open"}, {"open"}));
  manifests.push_back(shell_component("window-state", "plugin:window-state|",
                                      {"save_window_state", "restore_state", "filename"},
                                      {"save_window_state", "restore_state", "filename"}));
  return manifests;
}

std::vector<PermissionManifest> all_manifests() {
  std::vector<PermissionManifest> manifests = shell_manifests();
  // find_manifest takes the first manifest whose component matches, so component names have to
  // stay unique across the joined list; the application's empty name clashes with none of the
  // shell's.
  manifests.insert(manifests.begin(), app_manifest());
  return manifests;
}

}  // namespace vimo::acl
