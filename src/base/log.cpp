#include "base/log.h"

#include <unistd.h>

#include <string>

namespace vimo {

void log_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 8);
  line.append("[Vimo] ").append(text).push_back('\n');
  // One write(2) per line keeps lines from different threads from interleaving.
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace vimo
