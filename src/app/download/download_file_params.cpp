/*
 * Turns the JSON text of a page's `params` into DownloadFileParams through one shared record
 * description, handing back a parse failure as text.
 */
#include "app/download/download_file_params.h"

namespace vimo::download {

const json::RecordType<DownloadFileParams>& download_file_params_type() {
  // Built once, on the first call. The order of the field calls is the element order of the array
  // form, so swapping two would swap their values there.
  static const auto type = json::RecordType<DownloadFileParams>("DownloadFileParams")
                               .field("url", &DownloadFileParams::url)
                               .field("filename", &DownloadFileParams::filename)
                               .field("language", &DownloadFileParams::language)
                               .field("user_agent", &DownloadFileParams::user_agent)
                               .field("page_url", &DownloadFileParams::page_url);
  return type;
}

Result<DownloadFileParams> read_download_file_params(std::string_view params_json) {
  auto params = json::read(params_json, download_file_params_type(), json::Origin::ParsedValue);
  if (!params) return fail(json::to_string(params.error()));
  return std::move(*params);
}

}  // namespace vimo::download
