// libFuzzer harness for the URL parser. Input: "input" or "base\ninput" (a base is used when the
// data has a line break). Besides crashes and sanitizer reports it checks two properties: a parsed
// URL's serialization parses again to itself, and the getters agree with the serialization.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url/url.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_consistent(const vimo::url::Url& url) {
  const std::string_view href = url.href();
  check(href.substr(0, url.protocol().size()) == url.protocol());
  check(href.find(url.pathname()) != std::string_view::npos);
  if (!url.port().empty()) {
    check(url.host() == std::string(url.hostname()) + ":" + std::string(url.port()));
  } else {
    check(url.host() == url.hostname());
  }
  check(url.serialize(vimo::url::FragmentMode::Exclude).size() + url.hash().size() +
            (url.has_fragment() && url.hash().empty() ? 1 : 0) ==
        href.size());
  (void)url.origin().serialize();

  const auto again = vimo::url::Url::parse(href);
  check(again.has_value());
  check(again->href() == href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = text.find('\n');
  if (newline == std::string_view::npos) {
    if (const auto url = vimo::url::Url::parse(text)) check_consistent(*url);
    return 0;
  }
  const auto base = vimo::url::Url::parse(text.substr(0, newline));
  if (!base) return 0;
  check_consistent(*base);
  if (const auto url = vimo::url::Url::parse(text.substr(newline + 1), &*base)) {
    check_consistent(*url);
  }
  return 0;
}
