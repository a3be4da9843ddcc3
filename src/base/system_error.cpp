#include "base/system_error.h"

#include <string.h>

namespace vimo {

std::string errno_text(int error) {
  char buffer[256];
  // glibc's strerror_r (the GNU form) returns the text, which may or may not be in `buffer`.
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace vimo
