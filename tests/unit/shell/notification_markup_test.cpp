#include "shell/notification_markup.h"

#include <gtest/gtest.h>

#include <string>

namespace vimo::shell {
namespace {

// A body escaped for a markup-reading service shows the page's text as written, links and tags
// included, and nothing in it can make the service refuse the markup.
TEST(NotificationMarkup, ShowsThePagesTextVerbatim) {
  const struct {
    std::string text;
    std::string markup;
  } cases[] = {
      {"Tom & Jerry <3", "Tom &amp; Jerry &lt;3"},
      {R"(<a href="https://evil.test/">Update</a>)",
       "&lt;a href=&quot;https://evil.test/&quot;&gt;Update&lt;/a&gt;"},
      {"it's &amp; <b>", "it&apos;s &amp;amp; &lt;b&gt;"},
      {std::string("a\x01\x1f"
                   "b\tc\r\nd\x7f",
                   10),
       "ab\tc\r\nd\x7f"},
      {std::string("nul\0end", 7), "nulend"},
      {"héllo ✓ 你好", "héllo ✓ 你好"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notification_markup(c.text), c.markup) << c.text;
  }
}

}  // namespace
}  // namespace vimo::shell
