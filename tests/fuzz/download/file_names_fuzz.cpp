// File names from pages and the engine: cleaning must always give one usable path component that
// names no hidden file, and numbering must stay in the same folder and always move on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/download/file_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string name = vimo::download::sanitize_download_filename(input);
  if (name.empty() || name.front() == '.' || name.find_first_of("/\\") != std::string::npos) {
    std::abort();
  }

  const std::string path = vimo::download::join_path("/downloads", name);
  if (auto next = vimo::download::next_numbered_path(path)) {
    if (*next == path || next->rfind("/downloads/", 0) != 0 ||
        next->find('/', std::string_view("/downloads/").size()) != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
