#include "base/url/url.h"

namespace vimo::url {

Result<std::string> domain_to_ascii(std::string_view domain, Strictness) {
  return std::string(domain);
}

}  // namespace vimo::url
