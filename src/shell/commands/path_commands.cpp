/*
 * Answers path commands by string work on slash-separated text; the working folder and the app's
 * folders are looked up only for the commands that need them. path_commands pairs each row of a
 * table with the argument record that args_of picks for it. On a call, the handler passes the
 * arguments to run, which returns either JSON text to resolve with or an error text to reject
 * with. The functions join, resolve and the directory command all end in normalize.
 */
#include "shell/commands/path_commands.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "base/json/record.h"
#include "base/json/value.h"
#include "shell/bridge/arguments.h"

namespace vimo::shell {
namespace path {
namespace {

// Empty pieces are dropped, so "/a//b/" gives "a" and "b". The parts are views into `path`, whose
// text must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    // After the last piece this is size + 1, which ends the loop.
    start = end + 1;
  }
  return parts;
}

// The last component of a path as written, trailing slashes ignored; empty when there is none.
std::string_view last_component(std::string_view path) {
  // Stops at one character, so "///" shrinks to "/" and counts as having no component, while "a//"
  // gives "a".
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  if (path == "/") return {};
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

std::string normalize(std::string_view path) {
  const bool absolute = is_absolute(path);
  std::vector<std::string_view> kept;
  for (std::string_view part : components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // Only a real name can be cancelled. Without the second test "../.." would cancel itself and
      // come out as "." instead of staying two levels up. Traced: "a/../../b" drops "a", keeps one
      // ".." and gives "../b", while "/a/../../b" gives "/b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(part);  // a relative path may climb above where it starts
      }                        // above the root is the root
      continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  // Only a relative path can end up empty here: "" and "a/.." both give ".", whereas "/.." already
  // holds its "/".
  return out.empty() ? "." : out;
}

std::string join(const std::vector<std::string>& paths) {
  std::string joined;
  for (const std::string& part : paths) {
    if (part.empty()) continue;
    // An absolute part discards everything gathered so far: "/a", "b", "/c", "d" gives "/c/d".
    // Empty parts are skipped above, so they neither add a slash nor restart the path.
    if (is_absolute(part) || joined.empty()) {
      joined = part;
    } else {
      if (joined.back() != '/') joined += '/';
      joined += part;
    }
  }
  return normalize(joined);
}

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
  std::string_view name = last_component(path);
  if (name.empty() || name == "." || name == "..") {
    return fail("path `" + std::string(path) + "` has no file name");
  }
  // The name must be longer than `ext`, so cutting never leaves it empty: ".txt" with ".txt" stays
  // whole. The suffix is compared as plain text, dot included or not: "a.txt" with "txt" gives
  // "a.".
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
    name.remove_suffix(ext->size());
  }
  return std::string(name);
}

Result<std::string> dirname(std::string_view path) {
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/')
    trimmed.remove_suffix(1);
  if (trimmed.empty() || trimmed == "/") {
    return fail("path `" + std::string(path) + "` has no parent");
  }
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return std::string();  // a bare name: its folder is ""
  std::string_view parent = trimmed.substr(0, slash);
  // Repeated slashes before the last component go too: "/a//b" first leaves "/a/", then "/a". For
  // "/b" nothing is left, and the root is returned instead.
  while (parent.size() > 1 && parent.back() == '/')
    parent.remove_suffix(1);
  return std::string(parent.empty() ? "/" : parent);
}

Result<std::string> extname(std::string_view path) {
  const std::string_view name = last_component(path);
  // Only the last dot counts, so "a.tar.gz" gives "gz". A name ending in a dot fails like one
  // without a dot.
  const size_t dot = name.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
    return fail("path `" + std::string(path) + "` has no extension");
  }
  return std::string(name.substr(dot + 1));
}

// The working folder goes first, so relative parts land below it and an absolute part replaces it.
std::string resolve(const std::vector<std::string>& paths, std::string_view cwd) {
  std::vector<std::string> all{std::string(cwd)};
  all.insert(all.end(), paths.begin(), paths.end());
  return join(all);
}

}  // namespace path

namespace {

enum class Action { Basename, Dirname, Extname, IsAbsolute, Join, Normalize, Resolve, Directory };

struct PathCommand {
  std::string_view name;
  Action action;
};

constexpr PathCommand kPathCommands[] = {
    {"plugin:path|basename", Action::Basename},
    {"plugin:path|dirname", Action::Dirname},
    {"plugin:path|extname", Action::Extname},
    {"plugin:path|is_absolute", Action::IsAbsolute},
    {"plugin:path|join", Action::Join},
    {"plugin:path|normalize", Action::Normalize},
    {"plugin:path|resolve", Action::Resolve},
    {"plugin:path|resolve_directory", Action::Directory},
};

Result<std::filesystem::path> directory(const Paths& paths, std::string_view name) {
  if (name == "home") return paths.home_dir();
  if (name == "data") return paths.user_data_dir();
  if (name == "appData") return paths.app_data_dir();
  if (name == "appLocalData") return paths.app_local_data_dir();
  if (name == "appConfig") return paths.app_config_dir();
  if (name == "download") return paths.download_dir();
  return fail("unknown directory `" + std::string(name) +
              "`, expected one of home, data, appData, appLocalData, appConfig, download");
}

// When the working folder cannot be read, the root stands in, so resolve still starts from an
// absolute path.
std::string working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string("/") : cwd.string();
}

// Every argument any path command takes; each command's record declares its own.
struct PathArgs {
  std::vector<std::string> paths;
  std::string directory;
  std::string path;
  std::optional<std::string> relative;  // "path" of resolve_directory
  std::optional<std::string> ext;
};

// The records are function statics because bridge::command keeps only a reference to them. Fields
// a record does not declare keep their empty defaults. The key "path" fills `relative` for the
// directory command and `path` for the others.
const json::RecordType<PathArgs>& args_of(Action action) {
  static const auto paths = json::RecordType<PathArgs>("PathArgs").field("paths", &PathArgs::paths);
  static const auto directory = json::RecordType<PathArgs>("PathArgs")
                                    .field("directory", &PathArgs::directory)
                                    .field("path", &PathArgs::relative);
  static const auto path_ext = json::RecordType<PathArgs>("PathArgs")
                                   .field("path", &PathArgs::path)
                                   .field("ext", &PathArgs::ext);
  static const auto path = json::RecordType<PathArgs>("PathArgs").field("path", &PathArgs::path);
  switch (action) {
    case Action::Join:
    case Action::Resolve:
      return paths;
    case Action::Directory:
      return directory;
    case Action::Basename:
      return path_ext;
    default:
      return path;
  }
}

Result<std::string> run(const Paths& paths, Action action, const PathArgs& args,
                        std::string_view command) {
  switch (action) {
    case Action::Join:
      return json::quote(path::join(args.paths));
    case Action::Resolve:
      return json::quote(path::resolve(args.paths, working_folder()));
    case Action::Directory: {
      // Tested before joining, since join would let an absolute part replace the chosen folder
      // entirely.
      if (args.relative && path::is_absolute(*args.relative)) {
        return fail(bridge::invalid_args_text("path", command,
                                              "expected a path relative to the directory"));
      }
      auto base = directory(paths, args.directory);
      if (!base) return fail(base.error());
      // A missing relative path becomes an empty part, which join skips, leaving just the
      // normalised folder.
      return json::quote(path::join({base->string(), args.relative.value_or("")}));
    }
    case Action::Basename: {
      auto name = path::basename(
          args.path, args.ext ? std::optional<std::string_view>(*args.ext) : std::nullopt);
      // The failed result is passed on as it is, so its text reaches the page unquoted by this
      // function; only success is turned into a JSON string.
      if (!name) return name;
      return json::quote(*name);
    }
    case Action::Dirname: {
      auto parent = path::dirname(args.path);
      if (!parent) return parent;
      return json::quote(*parent);
    }
    case Action::Extname: {
      auto ext = path::extname(args.path);
      if (!ext) return ext;
      return json::quote(*ext);
    }
    case Action::IsAbsolute:
      // These words are already JSON values; quoting them would give the page strings, and "false"
      // would then test as true.
      return std::string(path::is_absolute(args.path) ? "true" : "false");
    case Action::Normalize:
      return json::quote(path::normalize(args.path));
  }
  return fail(std::string("unknown path command"));
}

}  // namespace

std::vector<bridge::Command> path_commands(const Paths& paths) {
  std::vector<bridge::Command> commands;
  for (const PathCommand& entry : kPathCommands) {
    // The handler holds `paths` by reference, so that object must outlive the returned commands.
    // The action is copied into each handler, which lets one shared body serve the whole table.
    commands.push_back(bridge::command<PathArgs>(
        std::string(entry.name), bridge::RunsOn::Caller, args_of(entry.action),
        [&paths, action = entry.action](bridge::Call& call, PathArgs& args) {
          auto answer = run(paths, action, args, call.command);
          if (answer) {
            call.responder.resolve(*answer);
          } else {
            call.responder.reject(answer.error());
          }
        }));
  }
  return commands;
}

}  // namespace vimo::shell
