/*
 * Checks how JSON values become text and are read back, and how objects keep their members. The
 * first tests pin exact output for numbers, string escapes, key order and indentation, so a single
 * changed byte in the writer fails them. The later ones make a round trip: they write a value or
 * build a text, parse it with read(text, any()), and compare the result with what went in. Each
 * test builds its own values, so they share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/json/record.h"
#include "base/json/value.h"

namespace vimo::json {
namespace {

TEST(JsonWrite, FloatsKeepAFractionOrAnExponent) {
  // The table holds both switches of notation: 1e15 is still written out in full while 1e16 takes
  // an exponent, and 0.00001 stays plain while 0.000001 becomes 1e-6. 9007199254740993.0 is 2^53 +
  // 1, which a double cannot hold; the literal itself rounds to ...992, so that is the right text.
  // JSON has no number for infinity or NaN, hence null.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1200, "1200.0"},
      {0.1, "0.1"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123.456, "123.456"},
      {1.0 / 3, "0.3333333333333333"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {9007199254740993.0, "9007199254740992.0"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-2.5e-300, "-2.5e-300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_double(c.value), c.text) << c.text;
}

TEST(JsonWrite, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  // The slash after \x7f ends that hex escape; a hex digit there would be read as part of it.
  EXPECT_EQ(quote("a\"\\\b\f\n\r\t\x01\x1f\x7f/é€"),
            "\"a\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/é€\"");
  // The explicit length is needed because a view built from a plain C string would stop at the NUL
  // and be empty.
  EXPECT_EQ(quote(std::string_view("\0", 1)), "\"\\u0000\"");
}

TEST(JsonWrite, CompactSortsKeysByBytesAtEveryLevel) {
  Value v = Value::object()
                .set("b", Value::array().push_back(Value::object().set("z", 1).set("y", 2)))
                .set("é", nullptr)
                .set("aa", Value::object().set("d", 1.5).set("C", "x"))
                .set("a", -3)
                .set("B", true);
  // Byte order puts "B" (0x42) before "a" (0x61), "a" before "aa" because it is a prefix, and "é"
  // last because its first UTF-8 byte is 0xC3.
  EXPECT_EQ(write_compact(v, KeyOrder::Sorted),
            R"({"B":true,"a":-3,"aa":{"C":"x","d":1.5},"b":[{"y":2,"z":1}],"é":null})");
  EXPECT_EQ(write_compact(v, KeyOrder::Inserted),
            R"({"b":[{"z":1,"y":2}],"é":null,"aa":{"d":1.5,"C":"x"},"a":-3,"B":true})");
  // Setting a key again replaces its value where it stands.
  v.set("b", 0);
  EXPECT_EQ(write_compact(v, KeyOrder::Inserted),
            R"({"b":0,"é":null,"aa":{"d":1.5,"C":"x"},"a":-3,"B":true})");
}

TEST(JsonWrite, PrettyFormOfTheStore) {
  auto record = [](const char* id, std::uint64_t created) {
    return Value::object()
        .set("id", id)
        .set("rp_id", "example.com")
        .set("user_handle", "dQ")
        .set("user_name", "")
        .set("display_name", "Ann")
        .set("key", "AAE=")
        .set("created", created);
  };
  Value store = Value::object().set(
      "passkeys", Value::array().push_back(record("a", 1)).push_back(record("b", 2)));
  // Each level adds two spaces, and the text ends at the closing brace without a newline.
  EXPECT_EQ(write_pretty(store, KeyOrder::Inserted),
            "{\n"
            "  \"passkeys\": [\n"
            "    {\n"
            "      \"id\": \"a\",\n"
            "      \"rp_id\": \"example.com\",\n"
            "      \"user_handle\": \"dQ\",\n"
            "      \"user_name\": \"\",\n"
            "      \"display_name\": \"Ann\",\n"
            "      \"key\": \"AAE=\",\n"
            "      \"created\": 1\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"b\",\n"
            "      \"rp_id\": \"example.com\",\n"
            "      \"user_handle\": \"dQ\",\n"
            "      \"user_name\": \"\",\n"
            "      \"display_name\": \"Ann\",\n"
            "      \"key\": \"AAE=\",\n"
            "      \"created\": 2\n"
            "    }\n"
            "  ]\n"
            "}");
  // Empty containers stay on one line even in the pretty form.
  EXPECT_EQ(write_pretty(Value::object().set("passkeys", Value::array()).set("o", Value::object()),
                         KeyOrder::Inserted),
            "{\n  \"passkeys\": [],\n  \"o\": {}\n}");
}

TEST(JsonWrite, WrittenTextReadsBackAsTheSameValue) {
  // The two integer limits do not fit one signed 64-bit type, and a double would round them both
  // or the larger one, so integers must be kept exactly. The NUL is added as a std::string because
  // inside the literal it would cut the text short.
  Value v =
      Value::object()
          .set("s", "quote \" backslash \\ tab \t nul " + std::string(1, '\0') + " é")
          .set("f", Value::array().push_back(1200.0).push_back(-0.0).push_back(1e-300).push_back(
                        0.1 + 0.2))
          .set("i", Value::array()
                        .push_back(std::numeric_limits<std::int64_t>::min())
                        .push_back(std::numeric_limits<std::uint64_t>::max())
                        .push_back(0))
          .set("n", Value::object().set("x", Value::array()).set("y", nullptr).set("z", false));
  for (KeyOrder order : {KeyOrder::Sorted, KeyOrder::Inserted}) {
    for (const std::string& text : {write_compact(v, order), write_pretty(v, order)}) {
      auto back = read(text, any());
      ASSERT_TRUE(back) << to_string(back.error()) << "\n" << text;
      EXPECT_EQ(write_compact(*back, KeyOrder::Sorted), write_compact(v, KeyOrder::Sorted));
    }
  }
  // The loop has already asserted that this text parses, so the result is dereferenced without a
  // check. This time the values themselves are compared, not their texts.
  auto back = read(write_compact(v, KeyOrder::Inserted), any());
  EXPECT_EQ(*back, v);
}

// Objects past the size where members are found by hash: a repeated key keeps its last value in
// the place of its first, lookups find every key, and a copy changed afterwards leaves the
// original as it was.
TEST(JsonObject, LargeObjectsKeepTheRulesOfSmallOnes) {
  for (int size : {3, 16, 17, 40}) {
    std::string text = "{";
    for (int i = 0; i < size; ++i)
      text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Every generated member ends in a comma, so these repeats also close the list. For size 3 the
    // keys read k0, k1, k2, k1, k0 and must give three members; k0 still comes first although its
    // repeat comes last.
    text += "\"k1\":\"again\",\"k0\":null}";
    auto read_back = read(text, any());
    ASSERT_TRUE(read_back) << to_string(read_back.error());
    Value& object = *read_back;
    ASSERT_EQ(object.members().size(), static_cast<std::size_t>(size)) << size;
    EXPECT_EQ(object.members()[0].key, "k0");
    EXPECT_TRUE(object.members()[0].value.is_null());
    EXPECT_EQ(object.members()[1].value, Value("again"));
    // Starts at 2 because k0 and k1 no longer hold their numbers.
    for (int i = 2; i < size; ++i) {
      const Value* found = object.find("k" + std::to_string(i));
      ASSERT_NE(found, nullptr) << size << " k" << i;
      EXPECT_EQ(*found, Value(i));
    }
    EXPECT_EQ(object.find("k" + std::to_string(size)), nullptr);

    Value copy = object;
    // One key is replaced and one is added, so the copy grows by exactly one member.
    copy.set("k0", 5).set("new", true);
    EXPECT_EQ(*copy.find("k0"), Value(5));
    EXPECT_TRUE(copy.find("new"));
    EXPECT_TRUE(object.find("k0")->is_null()) << size;
    EXPECT_EQ(object.find("new"), nullptr) << size;
    EXPECT_EQ(copy.members().size(), static_cast<std::size_t>(size + 1));
  }
}

}  // namespace
}  // namespace vimo::json
