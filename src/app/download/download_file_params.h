#pragma once

// Reading the download command's `params` argument.
#include <string>
#include <string_view>

#include "app/download/download_command.h"
#include "base/json/record.h"
#include "base/result.h"

namespace vimo::download {

// The record: `url` and `filename` required, `language`, `user_agent` and `page_url` optional
// (absent or null means none); an array of exactly five elements in that order is read too.
[[nodiscard]] const json::RecordType<DownloadFileParams>& download_file_params_type();

// Reads the `params` value (its JSON text, taken out of the command's arguments). A failure is the
// JSON reader's message, which the bridge puts into its invalid-arguments text.
[[nodiscard]] Result<DownloadFileParams> read_download_file_params(std::string_view params_json);

}  // namespace vimo::download
