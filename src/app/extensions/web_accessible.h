#pragma once

// Which files of an extension a document of another origin may load: those its manifest lists in
// `web_accessible_resources` for that origin. Everything else is the extension's own, served to
// its own documents and to the app's own views of it, never to a site that knows its address.
#include <string>
#include <vector>

#include "base/json/value.h"
#include "base/result.h"
#include "shell/extensions.h"

namespace vimo::extensions {

// `web_accessible_resources` of a manifest of `version` 2 (path globs every origin may load) or
// 3 (objects naming `resources` with the `matches` and `extension_ids` that may load them). A
// manifest without it gives none; the error names the entry at fault. An entry the app cannot
// honour is left out, with the reason added to `left_out`.
Result<std::vector<shell::WebAccessible>> read_web_accessible(const json::Value& manifest,
                                                              int version,
                                                              std::vector<std::string>& left_out);

// Whether `request`, for a file of `extension`, may have it. The document that asks is the one
// its Origin or Referer header names, else the app's own extension view it came from; its own
// extension's documents get every file, others only the files listed for their origin. A request
// that names no document from any other web view gets only the files listed for every origin. A
// web view that shows an extension's address and is not the app's own view of it gets nothing.
bool may_serve(const shell::HostedExtension& extension, const shell::ExtensionFileRequest& request);

}  // namespace vimo::extensions
