#include "base/webext/page_path.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vimo::extensions {
namespace {

TEST(PageHost, KeepsDnsLabelsAndHexesTheRestWholeSoThatNoTwoNamesShareOne) {
  const std::string forty(40, 'a');
  const std::string sixty_four(64, 'a');
  std::string hex31;  // 31 bytes of "a" (0x61)
  for (int i = 0; i < 31; ++i)
    hex31 += "61";
  struct Case {
    std::string name;
    std::string host;
    std::string former;  // what earlier versions gave
  } cases[] = {
      {"my-ext", "my-ext", "my-ext"},
      {"MyExt", "x4d79457874", "x4d79457874"},
      {forty, forty, forty},
      {std::string(63, 'b'), std::string(63, 'b'), std::string(63, 'b')},
      {"My Extension", "x4d7920457874656e73696f6e", "x4d7920457874656e73696f6e"},
      {"-ext", "x2d657874", "x2d657874"},
      {"ext-", "x6578742d", "x6578742d"},
      {"", "x", "x"},
      {"caf\xC3\xA9", "x636166c3a9", "x636166c3a9"},
      // A label of the written form would be some other name's host: "x41" is "A"'s.
      {"A", "x41", "x41"},
      {"x41", "x783431", "x41"},
      {"x", "x78", "x"},
      {"xab", "x786162", "xab"},
      {"xbad", "xbad", "xbad"},
      {"x4g", "x4g", "x4g"},
      // Long names are written whole, 31 bytes a label, where they were cut at 28 bytes.
      {sixty_four, "x" + hex31 + ".x" + hex31 + ".x6161", "x" + hex31.substr(0, 56)},
      {std::string(62, 'a') + "B", "x" + hex31 + ".x" + hex31 + ".x42", "x" + hex31.substr(0, 56)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_host(c.name), c.host);
    EXPECT_EQ(former_page_host(c.name), c.former);
  }
  // The longest name a host holds.
  EXPECT_EQ(page_host(std::string(123, 'A')).size(), kPageHostLimit);
  EXPECT_GT(page_host(std::string(124, 'A')).size(), kPageHostLimit);
}

// A host a name no longer has is kept from the one name that now has it.
TEST(RetiredPageHosts, AreTheFormerHostsOfTheNamesWhoseHostChanged) {
  const std::string long_name = "Extension with a long, long name 1";
  const std::set<std::string> retired =
      retired_page_hosts({"A", "x41", "my-ext", "My Extension", "xab", long_name, "x"});
  EXPECT_EQ(retired, (std::set<std::string>{"x41", "xab", former_page_host(long_name), "x"}));
  // Each is the host of another name now: the one that must not be given it.
  EXPECT_EQ(page_host("A"), "x41");
  EXPECT_EQ(page_host("\xab"), "xab");
  EXPECT_EQ(page_host(long_name.substr(0, 28)), former_page_host(long_name));
  EXPECT_EQ(page_host(""), "x");
  EXPECT_TRUE(retired_page_hosts({"A", "my-ext", "caf\xC3\xA9"}).empty());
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
