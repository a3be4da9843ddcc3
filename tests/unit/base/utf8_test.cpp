// Cutting and counting UTF-8 text that comes from outside: a cut never splits a character, and
// ill-formed bytes are counted rather than skipped.
#include <gtest/gtest.h>

#include <cstdint>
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

TEST(Utf8FormatCharacters, AreFoundInEveryPlaneAndReplaced) {
  for (const char32_t c : {0x00ADU, 0x061CU, 0x200BU, 0x200EU, 0x202AU, 0x202EU, 0x2066U, 0x2069U,
                           0xFEFFU, 0x13430U, 0x1343FU, 0xE0001U, 0xE007FU}) {
    EXPECT_TRUE(is_format_character(c)) << std::hex << static_cast<uint32_t>(c);
  }
  for (const char32_t c : {0x0041U, 0x00ACU, 0x00AEU, 0x200AU, 0x2010U, 0x2065U, 0xFEFEU, 0x1F600U,
                           0xE0000U, 0xE0080U}) {
    EXPECT_FALSE(is_format_character(c)) << std::hex << static_cast<uint32_t>(c);
  }
  EXPECT_EQ(replace_format_characters("con\u202Etxt.exe", "_"), "con_txt.exe");
  EXPECT_EQ(replace_format_characters("\u2067\u2069", "?"), "??");
  // Ill-formed bytes and ordinary characters pass unchanged.
  EXPECT_EQ(replace_format_characters(std::string("\xE2\x80") + "a\u00e9", "_"),
            std::string("\xE2\x80") + "a\u00e9");
  EXPECT_EQ(replace_format_characters(kMixed, "_"), kMixed);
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
