// Cutting and counting UTF-8 text that comes from outside: a cut never splits a character, and
// ill-formed bytes are counted rather than skipped.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/text/utf8.h"

namespace vimo::text {
namespace {

// "é" is two bytes, "€" three, "😀" four.
constexpr std::string_view kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";

TEST(Utf8Cuts, NeverEndInsideACharacter) {
  struct Case {
    std::string_view text;
    std::size_t limit;
    std::string_view prefix;
  };
  const Case cases[] = {
      {kMixed, 100, kMixed},
      {kMixed, kMixed.size(), kMixed},
      {kMixed, 0, ""},
      {kMixed, 1, "a"},
      {kMixed, 2, "a"},
      {kMixed, 3, "a\xC3\xA9"},
      {kMixed, 5, "a\xC3\xA9"},
      {kMixed, 6, "a\xC3\xA9\xE2\x82\xAC"},
      {kMixed, 9, "a\xC3\xA9\xE2\x82\xAC"},
      {kMixed, 10, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      // Nothing but continuation bytes before the bound: nothing is kept.
      {"\x80\x80\x80x", 2, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_prefix(c.text, c.limit), c.prefix) << c.limit;
  }
}

TEST(Utf8Counts, CharactersAndUtf16Units) {
  struct Case {
    std::string_view text;
    std::size_t characters;
    std::size_t utf16;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {kMixed, 5, 6},
      // A stray continuation byte continues nothing it could count as; a lone lead byte counts.
      {"a\x80", 1, 1},
      {"\xF0", 1, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(character_count(c.text), c.characters) << c.text;
    EXPECT_EQ(utf16_length(c.text), c.utf16) << c.text;
  }
  EXPECT_EQ(first_characters(kMixed, 0), "");
  EXPECT_EQ(first_characters(kMixed, 3), "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(first_characters(kMixed, 5), kMixed);
  EXPECT_EQ(first_characters(kMixed, 50), kMixed);
}

}  // namespace
}  // namespace vimo::text
