#pragma once

// What the app reads from an unpacked WebExtension's own files: "manifest.json" and the
// "_locales/<lang>/messages.json" that localises its name. Both come from folders anyone can drop
// into the extensions folder, so they are read with the strict JSON reader and bounded in size.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/result.h"

namespace vimo::extensions {

// Real manifests are a few kilobytes and message catalogues a few hundred; anything near these
// limits is damaged or hostile, and reading it would only cost memory on the UI thread.
inline constexpr std::size_t kManifestLimit = std::size_t{1024} * 1024;
inline constexpr std::size_t kMessagesLimit = std::size_t{4} * 1024 * 1024;

// The whole text of a regular file (links followed) of at most `limit` bytes; the error says what
// was wrong ("manifest.json is larger than 1048576 bytes", "cannot open manifest.json").
Result<std::string> read_bounded(const std::filesystem::path& file, std::size_t limit);

// Where the file `confined` (a path relative to `folder` that confine_page_path has accepted)
// really is: refused when it is missing, or outside the folder once every link on the way has
// been followed. The errors name it as `relative`.
Result<std::filesystem::path> resolve_inside(const std::filesystem::path& folder,
                                             const std::string& confined,
                                             const std::string& relative);

// The text of "_locales/{locale}/messages.json" of `folder`, read under the rules of every other
// file of the extension: the locale is one folder name inside "_locales", and the file (links
// followed) stays inside the extension's folder; at most kMessagesLimit bytes.
Result<std::string> read_messages(const std::filesystem::path& folder, const std::string& locale);

// A JSON text parsed strictly (no comments, no trailing commas); the error is the reader's text
// with its line and column.
Result<json::Value> parse_json(std::string_view text);

// The message key of a name written as "__MSG_key__"; none for any other name, which is then
// shown exactly as written.
std::optional<std::string_view> message_key(std::string_view name);

// The `message` of `key` in a messages.json document: the first of its keys in ascending byte
// order that equals `key` ignoring ASCII case. None when the document is not an object, has no
// such key, or its `message` is not a string.
std::optional<std::string> find_message(const json::Value& messages, std::string_view key);

// The page the Extensions menu opens: the first string among the action popup, the browser
// action popup, the options_ui page and the options page, without its leading slashes; none when
// that string is empty or there is none.
std::optional<std::string> manifest_page(const json::Value& manifest);

// A manifest the host can load: an object with `manifest_version` 2 or 3 and a string `name`,
// localised when it is a message key.
struct Manifest {
  int version = 0;
  std::string name;
  std::optional<std::string> default_locale;
  std::optional<std::string> page;
  json::Value document;
};

// Reads `folder`/manifest.json and, for a localised name, the default locale's messages. Errors
// name the file and what is wrong with it, for "Could not read the extension" lines.
Result<Manifest> read_manifest(const std::filesystem::path& folder);

// Parses a manifest text with the rules of read_manifest; `messages` is the default locale's
// messages.json text, when there is one. For the fuzzer and for callers that already hold the text.
Result<Manifest> parse_manifest(std::string_view text,
                                const std::optional<std::string>& messages = std::nullopt);

// The list of strings under `key` of the manifest object `entry` (none when absent); `where`
// names the entry in the error ("manifest.json: {where}.{key} is not a list").
Result<std::vector<std::string>> manifest_strings(const json::Value& entry, std::string_view key,
                                                  const std::string& where);

// "Could not read the extension {name}: {reason}", the line for an extension that is not loaded.
std::string could_not_read(std::string_view name, std::string_view reason);

// "Could not load the extension {name}: {reason}", the line for an extension that reads well but
// cannot be loaded beside the others.
std::string could_not_load(std::string_view name, std::string_view reason);

}  // namespace vimo::extensions
