#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vimo {

// Replaces `file` with `content` so that a reader sees either the old or the new file, never a
// half-written one: the text goes to a temporary file beside it, is flushed to stable storage
// and renamed over the target. Missing parent folders are created.
Status write_file_atomically(const std::filesystem::path& file, std::string_view content);

}  // namespace vimo
