// Reads JSON lines {"input": "...", "base": "..." | null} from standard input, then parses the
// whole mix repeatedly and prints one JSON line with the best rate of five rounds. Only parsing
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

  // The best of several rounds, so other load on the machine disturbs the figure less.
  using Clock = std::chrono::steady_clock;
  double best = 0;
  std::size_t valid = 0;
  for (int round = 0; round < 5; ++round) {
    std::size_t parsed = 0;
    valid = 0;
    const auto start = Clock::now();
    auto elapsed = Clock::duration::zero();
    while (elapsed < std::chrono::milliseconds(400)) {
      for (const auto& c : cases) {
        if (c.base) {
          const auto base = vimo::url::Url::parse(*c.base);
          valid += vimo::url::Url::parse(c.input, base ? &*base : nullptr).has_value();
        } else {
          valid += vimo::url::Url::parse(c.input).has_value();
        }
      }
      parsed += cases.size();
      elapsed = Clock::now() - start;
    }
    const double rate =
        static_cast<double>(parsed) / std::chrono::duration<double>(elapsed).count();
    if (rate > best) best = rate;
    valid = valid * cases.size() / parsed;
  }
  std::printf("{\"per_second\": %.0f, \"valid\": %zu}\n", best, valid);
  return 0;
}
