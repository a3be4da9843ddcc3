#include "base/webext/page_path.h"

#include <gtest/gtest.h>

#include <string>

namespace vimo::extensions {
namespace {

TEST(PageHost, KeepsDnsLabelsAndHexesTheRest) {
  const std::string forty(40, 'a');
  const std::string sixty_four(64, 'a');
  // The first 28 bytes of "a" (0x61) after the "x": 57 characters.
  std::string hexed = "x";
  for (int i = 0; i < 28; ++i)
    hexed += "61";
  struct Case {
    std::string name;
    std::string host;
  } cases[] = {
      {"my-ext", "my-ext"},
      {"MyExt", "x4d79457874"},
      {forty, forty},
      {std::string(63, 'b'), std::string(63, 'b')},
      {sixty_four, hexed},
      {"My Extension", "x4d7920457874656e73696f6e"},
      {"-ext", "x2d657874"},
      {"ext-", "x6578742d"},
      {"", "x"},
      {"caf\xC3\xA9", "x636166c3a9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_host(c.name), c.host);
  }
  EXPECT_EQ(hexed.size(), 57u);
}

TEST(ConfinePagePath, AcceptsPathsInsideAndRefusesEscapes) {
  struct Case {
    const char* path;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"popup.html", "popup.html"},
      {"/popup.html", "popup.html"},
      {"//ui/options.html", "ui/options.html"},
      {"ui/a%20b.html", "ui/a%20b.html"},
      {"a..b/c.html", "a..b/c.html"},
      {"", nullptr},
      {"/", nullptr},
      {"../secret", nullptr},
      {"ui/../../secret", nullptr},
      {"ui/./x.html", nullptr},
      {"ui/..", nullptr},
      {"ui\\..\\x", nullptr},
      {"ui%2f..%2fx", nullptr},
      {"ui%2F..%2Fx", nullptr},
      {"%2e%2e/x", nullptr},
      {"ui%5cx", nullptr},
      {"x%00.html", nullptr},
      {"x%2", nullptr},
      {"x%zz", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto confined = confine_page_path(c.path);
    if (c.expected == nullptr) {
      EXPECT_FALSE(confined);
    } else {
      ASSERT_TRUE(confined) << confined.error();
      EXPECT_EQ(*confined, c.expected);
    }
  }
  EXPECT_FALSE(confine_page_path(std::string("a\0b", 3)));
}

TEST(PageWindowKey, SeparatesPopupAndOptionsPage) {
  EXPECT_EQ(page_window_key("my-ext", "popup.html"), "my-ext/popup.html");
  EXPECT_EQ(page_window_key("my-ext", ""), "my-ext/");
}

}  // namespace
}  // namespace vimo::extensions
