#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/notifier.h"

namespace vimo::shell {
namespace {

// Page notifications take every identifier ("<label>|<id>") and extensions theirs
// ("extension\n..."): each kind hears only of its own clicks and closings, whichever route came
// first, and an identifier no route fits is left alone.
TEST(NotificationRoutes, TheLongestFittingPrefixTakesTheEvent) {
  const struct {
    std::string identifier;
    std::string with_catch_all;  // what is heard: the route's prefix (quoted) and the event
    std::string without;         // empty: no route took it
  } cases[] = {
      {"vimo|n1", "'' clicked, '' closed by user", ""},
      {"extension\next\nn1", "'extension\n' clicked, 'extension\n' closed by user",
       "'extension\n' clicked, 'extension\n' closed by user"},
      {"extension|n1", "'' clicked, '' closed by user", ""},
      {"", "'' clicked, '' closed by user", ""},
  };
  for (const bool catch_all : {false, true}) {
    for (const bool catch_all_first : {false, true}) {
      NotificationRoutes routes;
      std::vector<std::string> heard;
      auto add = [&routes, &heard](const std::string& prefix) {
        routes.add(
            prefix,
            {.clicked = [&heard, prefix](
                            const std::string&) { heard.push_back("'" + prefix + "' clicked"); },
             .closed =
                 [&heard, prefix](const std::string&, bool by_user) {
                   heard.push_back("'" + prefix + "' closed" + (by_user ? " by user" : ""));
                 }});
      };
      if (catch_all && catch_all_first) add("");
      // Added twice: the second replaces the first.
      add("extension\n");
      add("extension\n");
      if (catch_all && !catch_all_first) add("");
      for (const auto& c : cases) {
        heard.clear();
        const std::string& expected = catch_all ? c.with_catch_all : c.without;
        EXPECT_EQ(routes.clicked(c.identifier), !expected.empty()) << c.identifier;
        EXPECT_EQ(routes.closed(c.identifier, true), !expected.empty()) << c.identifier;
        std::string joined;
        for (const std::string& event : heard)
          joined += (joined.empty() ? "" : ", ") + event;
        EXPECT_EQ(joined, expected)
            << c.identifier << " catch-all " << catch_all << " first " << catch_all_first;
      }
    }
  }
}

}  // namespace
}  // namespace vimo::shell
