#pragma once

// The app's own files: its state files, its stores and its folders. They hold what the user
// would not show other local users (the last address, passkeys, cookies), so folders are made
// 0700 and files 0600, and a name that someone planted as a link is replaced, never followed.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace vimo {

// A failed file operation: the step and the path in words ("cannot create /x/f.tmp: Permission
// denied") and the system's error for callers that decide on it.
struct FileError {
  std::string text;
  std::error_code code;
};

// Replaces `file` with `content` so that a reader, even after a crash or a power cut, sees either
// the old or the new file, never a mix: the text goes to "<file>.tmp" (or `temporary_suffix`)
// beside it (created afresh with 0600; a leftover of that name, or a link planted there, is removed
// first), is flushed to stable storage and renamed over `file`, and the folder is flushed so that
// the rename itself lasts. A link planted at `file` is replaced by the new file; its target is left
// alone. Missing parent folders are created 0700. Writes in one process take turns, so two threads
// saving the same file cannot rename each other's half-written temporary file. `temporary_suffix`
// names the temporary file for stores whose leftovers are known by another name.
[[nodiscard]] Result<void, FileError> write_file_atomically(
    const std::filesystem::path& file, std::string_view content,
    std::string_view temporary_suffix = ".tmp");

// Creates `folder` and its missing parents with 0700; folders that exist are left as they are.
[[nodiscard]] Result<void, FileError> create_private_directories(
    const std::filesystem::path& folder);

// Creates `folder` if it is missing and makes everything in it private: the folder and every
// folder under it 0700, every file 0600. Links are neither followed nor changed. Used at start,
// so that data written by an older version or by a library with the default umask is tightened.
[[nodiscard]] Result<void, FileError> make_private(const std::filesystem::path& folder);

// Creates `file` empty with 0600 unless something is there already (which is left as it is).
// For files that a library creates later with the default umask, such as a database whose
// journals take its mode.
[[nodiscard]] Result<void, FileError> create_private_file(const std::filesystem::path& file);

// The whole text of a small file, or nullopt when there is none. A file larger than `limit`
// bytes, a link, or anything but a regular file is an error and is not read, so a damaged or
// planted state file costs neither memory nor time.
[[nodiscard]] Result<std::optional<std::string>, FileError> read_small_file(
    const std::filesystem::path& file, std::size_t limit);

}  // namespace vimo
