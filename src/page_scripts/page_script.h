#pragma once

#include <string_view>

namespace vimo::page_js {

// One script of src/page_scripts, embedded at build time with the names of shell_names.h filled
// in. `text` ends with a sourceURL comment naming `source_uri`, so the engine reports errors as
// "vimo://page_scripts/toast.js:12".
struct PageScript {
  std::string_view name;        // file name without ".js", e.g. "toast"
  std::string_view source_uri;  // "vimo://page_scripts/toast.js"
  std::string_view text;
};

}  // namespace vimo::page_js
