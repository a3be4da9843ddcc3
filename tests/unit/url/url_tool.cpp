// vimo-url-tool: parses each JSON line {"input": "...", "base": "..." | null} from standard input
// and writes one JSON line with the URL API's getters, or {"failure": true}. It lets the parser
// be compared with other implementations of the URL Standard.

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/url/url.h"
#include "json_surrogates.h"

namespace {

nlohmann::json describe(std::string_view input, const nlohmann::json& base_value) {
  using vimo::url::Url;
  const auto failure = nlohmann::json{{"failure", true}};
  std::optional<Url> base;
  if (base_value.is_string()) {
    auto parsed = Url::parse(base_value.get_ref<const std::string&>());
    if (!parsed) return failure;
    base = std::move(*parsed);
  }
  const auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url) return failure;
  return nlohmann::json{
      {"href", url->href()},         {"origin", url->origin().serialize()},
      {"protocol", url->protocol()}, {"username", url->username()},
      {"password", url->password()}, {"host", url->host()},
      {"hostname", url->hostname()}, {"port", url->port()},
      {"pathname", url->pathname()}, {"search", url->search()},
      {"hash", url->hash()},
  };
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    const auto request = nlohmann::json::parse(vimo::url::test::replace_lone_surrogates(line),
                                               nullptr, /*allow_exceptions=*/false);
    if (request.is_discarded() || !request.contains("input") || !request["input"].is_string()) {
      std::cerr << "vimo-url-tool: expected {\"input\": string, \"base\": string|null}\n";
      return 2;
    }
    const auto base = request.contains("base") ? request["base"] : nlohmann::json();
    std::cout << describe(request["input"].get_ref<const std::string&>(), base)
                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
              << '\n';
  }
  return 0;
}
