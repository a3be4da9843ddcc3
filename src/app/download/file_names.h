#pragma once

// File names for downloads: cleaning the name a page or the engine proposes, and finding a name in
// the download folder that is not taken yet.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vimo::download {

// The longest file name a download gets, in bytes: the file systems' 255, less the room the
// engine's own downloads need for the ".wkdownload" it writes them under until they finish.
inline constexpr std::size_t kMaxFileNameBytes = 255 - 11;

// The last non-blank piece of `proposed` split at "/" and "\", trimmed of Unicode white space,
// without leading dots (so never a hidden file); "download" when there is none, it is "." or "..",
// or nothing is left of it. Never empty. Invisible format characters (the bidirectional controls
// that make "con\u202Etxt.exe" show as "conexe.txt") become "_"; a name longer than
// kMaxFileNameBytes is cut at a character boundary, keeping its extension. Other bytes (colons,
// control characters) are kept: creating the file is what refuses names the file system cannot
// hold.
[[nodiscard]] std::string sanitize_download_filename(std::string_view proposed);

// The next path of the numbering sequence after `path`: "report.pdf" -> "report-1.pdf",
// "report-1.pdf" -> "report-2.pdf", "file-007.txt" -> "file-8.txt". None when the number after
// the last "-" is already 4294967295, where the sequence ends. A name that the number would make
// longer than kMaxFileNameBytes loses the end of its stem instead.
[[nodiscard]] std::optional<std::string> next_numbered_path(std::string_view path);

// The first path of the numbering sequence of `path` under which nothing exists (a symbolic link,
// even a dangling one, takes its name). When the sequence ends before a free one is found, `path`
// unchanged.
[[nodiscard]] std::string check_file_or_append(std::string_view path);

// `folder` joined with `name` by one "/".
[[nodiscard]] std::string join_path(std::string_view folder, std::string_view name);

}  // namespace vimo::download
