// Reads JSON lines {"input": "...", "base": "..." | null} from standard input, then parses the
// whole mix repeatedly for about a second and prints one JSON line with the rate. Only parsing
// is timed; a base given as text is parsed with each input, as the URL constructor does.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/url/url.h"

int main() {
  struct Case {
    std::string input;
    std::optional<std::string> base;
  };
  std::vector<Case> cases;
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto j = nlohmann::json::parse(line);
    Case c{j["input"].get<std::string>(), std::nullopt};
    if (j["base"].is_string()) c.base = j["base"].get<std::string>();
    cases.push_back(std::move(c));
  }
  if (cases.empty()) return 1;

  using Clock = std::chrono::steady_clock;
  std::size_t parsed = 0;
  std::size_t valid = 0;
  std::size_t bytes = 0;
  const auto start = Clock::now();
  auto elapsed = Clock::duration::zero();
  while (elapsed < std::chrono::seconds(1)) {
    for (const auto& c : cases) {
      if (c.base) {
        const auto base = vimo::url::Url::parse(*c.base);
        const auto url = vimo::url::Url::parse(c.input, base ? &*base : nullptr);
        valid += url.has_value();
        bytes += url ? url->href().size() : 0;
      } else {
        const auto url = vimo::url::Url::parse(c.input);
        valid += url.has_value();
        bytes += url ? url->href().size() : 0;
      }
    }
    parsed += cases.size();
    elapsed = Clock::now() - start;
  }
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::printf("{\"parsed\": %zu, \"valid\": %zu, \"seconds\": %.3f, \"per_second\": %.0f, "
              "\"href_bytes\": %zu}\n",
              parsed, valid, seconds, static_cast<double>(parsed) / seconds, bytes);
  return 0;
}
