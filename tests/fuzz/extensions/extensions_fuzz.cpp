// What an extension folder hands the app: its manifest, the default locale's messages, match
// patterns and page paths. The first byte picks the reader; the rest is the input (for the
// manifest, the text up to the first NUL and the messages after it). Whatever is accepted must
// keep the rules the host relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/extensions/manifest.h"
#include "base/webext/match_pattern.h"
#include "base/webext/page_path.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vimo::extensions;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      const std::size_t split = input.find('\0');
      std::optional<std::string> messages;
      if (split != std::string_view::npos) messages = std::string(input.substr(split + 1));
      auto manifest = parse_manifest(input.substr(0, split), messages);
      if (manifest) {
        check(manifest->version == 2 || manifest->version == 3);
        if (manifest->page) check(!manifest->page->empty() && manifest->page->front() != '/');
      }
      break;
    }
    case 1: {
      auto messages = parse_json(input);
      if (messages) (void)find_message(*messages, "appName");
      (void)message_key(input);
      break;
    }
    case 2: {
      auto pattern = MatchPattern::parse(input);
      if (pattern) {
        for (const char* page : {"https://a.example.com:8443/p?q", "file:///home/x", "about:blank"})
          (void)pattern->matches(*vimo::url::Url::parse(page));
      }
      (void)glob_matches(input, "https://a.example.com/docs/index.html?x=1");
      break;
    }
    case 3: {
      auto confined = confine_page_path(input);
      if (confined) {
        check(!confined->empty() && confined->front() != '/');
        const std::string wrapped = "/" + *confined + "/";
        check(wrapped.find("/../") == std::string::npos &&
              wrapped.find("/./") == std::string::npos);
        check(confined->find('\\') == std::string::npos);
      }
      // Every name gets a host of DNS labels; one up to 123 bytes long a valid host as a whole.
      const std::string host = page_host(input);
      check(!host.empty() && host.front() != '.' && host.back() != '.');
      check(input.size() > 123 || host.size() <= kPageHostLimit);
      std::size_t label = 0;
      for (const char c : host) {
        if (c == '.') {
          check(label > 0);
          label = 0;
          continue;
        }
        check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
        check(++label <= 63);
      }
      break;
    }
  }
  return 0;
}
