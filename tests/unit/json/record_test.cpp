/*
 * Checks a reader that turns JSON text into C++ structs described by a RecordType, along with the
 * exact error texts and positions it gives. The shared sample_type() declares a record with
 * required, optional, defaulted and nested fields. outcome() reads a document with it and returns
 * either the record as compact JSON, through describe(), or the error as text, so the tables
 * compare plain strings. Later tests read untyped values with any() and plug custom codecs into
 * fields.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.h"

namespace vimo::json {
namespace {

// One record with every kind of field the program's readers use.
struct Item {
  std::string name;
  bool on = false;
};

struct Sample {
  std::string text;
  bool flag = false;
  double width = 0;
  // Optional by type: an object may omit it, but the array form has to give its place, since no
  // or_default is declared for it.
  std::optional<std::string> title;
  // The initialiser differs from the declared default, so an expected 100 shows that the reader
  // applied or_default. The same goes for alg, with 0 here and -7 declared.
  std::uint32_t zoom = 0;
  std::vector<std::string> tags;
  std::int64_t alg = 0;
  std::optional<Item> item;
  std::vector<Item> items;
};

// Builds the type once, in function statics; item comes first because type's field codecs use it.
// The order of the field() calls matters: it fixes the positions in the array form and which
// missing field is reported first.
const RecordType<Sample>& sample_type() {
  // With the default for on, {"name":"n"} and ["n"] both give on = false, while {} fails for the
  // missing name.
  static const auto item =
      RecordType<Item>("Item").field("name", &Item::name).field("on", &Item::on, or_default(false));
  // A default covers absence, not null: zoom has one, and {"zoom":null} is still refused.
  // nullable() is what lets item be null. list() applies the Item reader to each element, so each
  // may be an object or an array.
  static const auto type =
      RecordType<Sample>("Sample")
          .field("text", &Sample::text)
          .field("flag", &Sample::flag)
          .field("width", &Sample::width)
          .field("title", &Sample::title)
          .field("zoom", &Sample::zoom, or_default(100u))
          .field("tags", &Sample::tags, or_default(std::vector<std::string>{}))
          .field("alg", &Sample::alg, or_default(std::int64_t{-7}))
          .field("item", &Sample::item, or_default(std::nullopt), nullable(record(item)))
          .field("items", &Sample::items, or_default(std::vector<Item>{}), list(record(item)));
  return type;
}

Value describe(const Item& item) {
  return Value::object().set("name", item.name).set("on", item.on);
}

// The record as compact JSON, so that a table row can state every field at once.
std::string describe(const Sample& s) {
  Value tags = Value::array();
  for (const auto& t : s.tags)
    tags.push_back(t);
  Value items = Value::array();
  for (const auto& i : s.items)
    items.push_back(describe(i));
  // The set() calls follow the field order in sample_type(), and KeyOrder::Inserted below keeps
  // it, so expected strings are written in that order. An absent title or item becomes null.
  Value v = Value::object()
                .set("text", s.text)
                .set("flag", s.flag)
                .set("width", s.width)
                .set("title", s.title ? Value(*s.title) : Value())
                .set("zoom", s.zoom)
                .set("tags", std::move(tags))
                .set("alg", s.alg)
                .set("item", s.item ? describe(*s.item) : Value())
                .set("items", std::move(items));
  return write_compact(v, KeyOrder::Inserted);
}

std::string outcome(std::string_view doc, Origin origin = Origin::Text) {
  auto result = read(doc, sample_type(), origin);
  // The prefix marks a failure, so a document that reads successfully cannot pass for an expected
  // refusal.
  return result ? describe(*result) : "error: " + to_string(result.error());
}

struct Case {
  const char* doc;
  const char* expected;
};

// The record that results when text, flag and width alone are given as "a", true and 1200. The
// integer is read into a double, hence 1200.0.
constexpr char kDefaults[] =
    R"({"text":"a","flag":true,"width":1200.0,"title":null,"zoom":100,"tags":[],"alg":-7,)"
    R"("item":null,"items":[]})";

// The four-element array stops after title, and the five fields from zoom on take their defaults.
TEST(JsonRecord, ReadsObjectAndArrayForms) {
  // In the long row, items mixes forms: ["m",true] is read by position and {"on":true,"name":"k"}
  // by key, and both come out alike. Its zoom is the largest unsigned 32-bit value and its alg the
  // smallest signed 64-bit one.
  const Case cases[] = {
      {R"({"text":"a","flag":true,"width":1200})", kDefaults},
      // Keys in any order; undeclared keys skipped whatever their value, any number of times.
      {R"({"x":[1,{"y":null}],"width":1200,"x":2,"flag":true,"x":"\u0000","text":"a"})", kDefaults},
      // Skipped strings are not checked for surrogates or UTF-8.
      {"{\"x\":\"\\udc00\\ud800\xff\",\"text\":\"a\",\"flag\":true,\"width\":1200}", kDefaults},
      // Escapes in keys are decoded before the comparison.
      {R"({"\u0074ext":"a","flag":true,"width":1200})", kDefaults},
      {R"({"text":"a","flag":true,"width":1200,"title":null})", kDefaults},
      {" \n{\"text\":\"a\",\"flag\":true,\"width\":1200}\r\n\t ", kDefaults},
      {R"({"text":"é\n\"","flag":false,"width":-0.5,"title":"t","zoom":4294967295,"tags":["x",""],)"
       R"("alg":-9223372036854775808,"item":{"name":"n"},"items":[["m",true],{"on":true,"name":"k"}]})",
       R"({"text":"é\n\"","flag":false,"width":-0.5,"title":"t","zoom":4294967295,"tags":["x",""],)"
       R"("alg":-9223372036854775808,"item":{"name":"n","on":false},)"
       R"("items":[{"name":"m","on":true},{"name":"k","on":true}]})"},
      // A huge or tiny number in a skipped value is not converted; a tiny one underflows to 0.
      {R"({"x":1e400,"text":"a","flag":true,"width":1e-400})",
       R"({"text":"a","flag":true,"width":0.0,"title":null,"zoom":100,"tags":[],"alg":-7,)"
       R"("item":null,"items":[]})"},
      // Array form: fields in declaration order; trailing fields with a default may be left off,
      // the optional title may not.
      {R"(["a",true,1200,null])", kDefaults},
      {R"(["a",true,1200,"t",5,["x"],3,["n"],[]])",
       R"({"text":"a","flag":true,"width":1200.0,"title":"t","zoom":5,"tags":["x"],"alg":3,)"
       R"("item":{"name":"n","on":false},"items":[]})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(c.doc), c.expected) << c.doc;
}

// A scalar of the wrong type is reported at its last byte, an array or object before its opening
// bracket: in {"text":null} the null ends at column 12, while {"tags":{}} gives column 8, the
// colon. Columns start again on each line, and column 0 means nothing was read yet.
TEST(JsonRecord, RefusesWithTheDeserializerTextAndPosition) {
  // How a number is written sets its class before its range is checked. 1e2 counts as floating
  // point, so u32 refuses its type, while 4294967296 is an integer one past the range and an
  // invalid value. For alg, 9223372036854775808 still fits 64 unsigned bits and is an invalid
  // value; 18446744073709551616 does not fit, becomes floating point and is an invalid type.
  const Case cases[] = {
      // Not an object or an array.
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {R"("x")", R"(invalid type: string "x", expected struct Sample at line 1 column 3)"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      // Missing fields: the first in declaration order, reported after the closing brace.
      {R"({"text":"a","flag":true})", "missing field `width` at line 1 column 24"},
      {R"({"width":1,"flag":true})", "missing field `text` at line 1 column 23"},
      {R"({"item":{}})", "missing field `name` at line 1 column 10"},
      // A declared key twice, even with the same value: reported just after the key.
      {R"({"text":"a","text":"a"})", "duplicate field `text` at line 1 column 18"},
      {R"({"text":"a","text" :"b"})", "duplicate field `text` at line 1 column 19"},
      {R"({"title":null,"title":null})", "duplicate field `title` at line 1 column 21"},
      // Wrong types, null where not nullable, and integer ranges.
      {R"({"text":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"zoom":null})", "invalid type: null, expected u32 at line 1 column 12"},
      {R"({"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
      {R"({"width":"w"})", R"(invalid type: string "w", expected f64 at line 1 column 12)"},
      {R"({"width":true})", "invalid type: boolean `true`, expected f64 at line 1 column 13"},
      {R"({"zoom":100.0})",
       "invalid type: floating point `100.0`, expected u32 at line 1 column 13"},
      {R"({"zoom":1e2})", "invalid type: floating point `100.0`, expected u32 at line 1 column 11"},
      {R"({"zoom":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 10"},
      {R"({"zoom":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
      {R"({"zoom":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
      {R"({"alg":-7.0})", "invalid type: floating point `-7.0`, expected i64 at line 1 column 11"},
      {R"({"alg":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
      {R"({"alg":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 27"},
      {R"({"tags":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
      {R"({"tags":["a",2]})", "invalid type: integer `2`, expected a string at line 1 column 14"},
      {R"({"title":["t"]})", "invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"item":"i"})", R"(invalid type: string "i", expected struct Item at line 1 column 11)"},
      {"{\"zoom\":\"a\\tb\\u0001\"}",
       R"(invalid type: string "a\tb\u{1}", expected u32 at line 1 column 20)"},
      // Array form.
      {R"(["a",true])",
       "invalid length 2, expected struct Sample with 9 elements at line 1 column 10"},
      {R"(["a",true,1])",
       "invalid length 3, expected struct Sample with 9 elements at line 1 column 12"},
      {R"(["a",true,1,null,1,[],1,null,[],5])", "trailing characters at line 1 column 33"},
      {R"(["a",true,1,null,1,[],1,null,[],])", "trailing comma at line 1 column 33"},
      {R"({"item":[]})",
       "invalid length 0, expected struct Item with 2 elements at line 1 column 10"},
      // Text after the value; positions over several lines.
      {R"({"text":"a","flag":true,"width":1} x)", "trailing characters at line 1 column 36"},
      {"{\n  \"text\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 11"},
      {"{\n\"flag\":true,\n\"text\":\"a\"}", "missing field `width` at line 3 column 11"},
      // Syntax.
      {R"({"text":"a",})", "trailing comma at line 1 column 13"},
      {R"({"text" "a"})", "expected `:` at line 1 column 9"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"text":"a" "flag")", "expected `,` or `}` at line 1 column 13"},
      {R"({"tags":["a" "b"]})", "expected `,` or `]` at line 1 column 14"},
      {R"({"tags":["a",]})", "trailing comma at line 1 column 14"},
      {R"({"x":[1,]})", "expected value at line 1 column 9"},
      {R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"text")", "EOF while parsing an object at line 1 column 7"},
      {R"({"text":"a")", "EOF while parsing an object at line 1 column 11"},
      {R"({"text":)", "EOF while parsing a value at line 1 column 8"},
      {R"({"tags":["a")", "EOF while parsing a list at line 1 column 12"},
      {R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
      {R"({"x":[1)", "EOF while parsing a list at line 1 column 7"},
      {R"({"text":"ab)", "EOF while parsing a string at line 1 column 11"},
      {R"({"text":"a\q"})", "invalid escape at line 1 column 12"},
      {R"({"text":"\u00g0"})", "invalid escape at line 1 column 14"},
      {"{\"text\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {R"({"text":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 15"},
      {R"({"text":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 21"},
      {R"({"text":"\ud800x"})", "unexpected end of hex escape at line 1 column 16"},
      {"{\"text\":\"\xff\"}", "invalid unicode code point at line 1 column 11"},
      {"{\"\xff\":1}", "invalid unicode code point at line 1 column 4"},
      {"{\"x\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {R"({"flag":tru})", "expected ident at line 1 column 12"},
      {R"({"flag":nul)", "EOF while parsing a value at line 1 column 11"},
      {R"({"flag":x})", "expected value at line 1 column 9"},
      {R"({"width":01})", "invalid number at line 1 column 11"},
      {R"({"width":-})", "invalid number at line 1 column 11"},
      {R"({"width":1.})", "invalid number at line 1 column 12"},
      {R"({"width":1e+})", "invalid number at line 1 column 13"},
      {R"({"width":1.)", "EOF while parsing a value at line 1 column 11"},
      {R"({"x":1.)", "invalid number at line 1 column 7"},
      {R"({"width":1e400})", "number out of range at line 1 column 14"},
      {R"({"width":-1e309,"x":0})", "number out of range at line 1 column 15"},
      {R"({"width":1e21474836470})", "number out of range at line 1 column 22"},
  };
  // Many rows leave out required fields and still get the error named, because a bad value stops
  // the reading before the closing brace, where missing fields are reported. A duplicate key is
  // noticed after the whitespace that follows it, so a space before the colon moves column 18 to
  // 19.
  for (const Case& c : cases)
    EXPECT_EQ(outcome(c.doc), std::string("error: ") + c.expected) << c.doc;
}

// Lengths are passed explicitly because a string_view made from a bare char pointer would end at
// the first NUL.
TEST(JsonRecord, NulBytesInsideTheText) {
  // The text is a span, not a C string: a NUL byte is a character like any other.
  EXPECT_EQ(outcome(std::string_view("{\"text\":\"a\0\"}", 13)),
            "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 "
            "column 11");
  // The object takes 34 bytes, so the NUL is byte 35 and counts as trailing text, not as
  // whitespace or an end mark.
  EXPECT_EQ(outcome(std::string_view("{\"text\":\"a\",\"flag\":true,\"width\":1}\0", 35)),
            "error: trailing characters at line 1 column 35");
}

TEST(JsonRecord, NestingIsLimitedTo128Levels) {
  // A depth of 2 gives "[[]]". Opening bracket n stands at column n, so the first one over the
  // limit is at column 129.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(read(nested(128), any()));
  EXPECT_EQ(to_string(read(nested(129), any()).error()),
            "recursion limit exceeded at line 1 column 129");
  // Skipped values count too: the record itself is the first level.
  EXPECT_EQ(outcome(R"({"x":)" + nested(127) + "}").find("recursion"), std::string::npos);
  // The prefix {"x": takes five columns and the object is level 1, so bracket 128 is level 129 and
  // stands at column 5 + 128 = 133.
  EXPECT_EQ(outcome(R"({"x":)" + nested(128) + "}"),
            "error: recursion limit exceeded at line 1 column 133");
  // Far deeper input fails at the same place without exhausting the stack.
  EXPECT_EQ(to_string(read(std::string(100000, '['), any()).error()),
            "recursion limit exceeded at line 1 column 129");
}

TEST(JsonRecord, ParsedValueOriginHasNoPositionAndCountsSurplusElements) {
  // With Origin::Text, a tenth element is refused where it stands, as trailing characters. Here
  // counting goes on to the end, so nine fields and two extras give length 11. The other messages
  // match the text form without line and column.
  const Case cases[] = {
      {R"(["a",true,1,null,1,[],1,null,[],5,6])",
       "invalid length 11, expected fewer elements in array"},
      {R"(["a",true])", "invalid length 2, expected struct Sample with 9 elements"},
      {R"({"text":"a","flag":1})", "invalid type: integer `1`, expected a boolean"},
      // Unlike a parsed map, which would keep the last value, a repeated key is refused.
      {R"({"text":"a","text":"b"})", "duplicate field `text`"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(c.doc, Origin::ParsedValue), std::string("error: ") + c.expected) << c.doc;
}

// A custom codec in the style of a request kind that may be given by name or by index.
enum class Kind { Available, Cancel, Create, Get };

// Accepts a number as an index or a string as a name, and writes out on success alone. peek()
// picks the branch, so a value that is neither goes to read_string() and returns its error.
Outcome read_kind(Reader& r, Kind& out) {
  // The order has to match the enumerators, because both the index and the loop position are cast
  // to Kind.
  static constexpr const char* kNames[] = {"available", "cancel", "create", "get"};
  if (r.peek() == Next::Number) {
    // The bound is inclusive: 3 gives Kind::Get and 4 is refused, so the cast below stays within
    // the enumerators.
    auto index = r.read_unsigned(3, "a kind index");
    if (!index) return fail(index.error());
    out = static_cast<Kind>(*index);
    return {};
  }
  auto name = r.read_string();
  if (!name) return fail(name.error());
  for (int i = 0; i < 4; ++i) {
    // The comparison is exact, so "create" matches and "Create" falls through to the error at the
    // end.
    if (*name == kNames[i]) {
      out = static_cast<Kind>(i);
      return {};
    }
  }
  return fail(r.error(Reader::invalid_value(Reader::found_string(*name), "a kind")));
}

TEST(JsonRecord, CustomCodecsPlugIntoFields) {
  struct Envelope {
    std::uint64_t id = 0;
    Kind kind = Kind::Available;
    std::string options;  // kept as raw text, read later once the kind is known
  };
  // Copying the raw text into a std::string lets the Envelope own it independently of the
  // document.
  Codec<std::string> raw = [](Reader& r, std::string& out) -> Outcome {
    auto text = r.read_raw();
    if (!text) return fail(text.error());
    out = std::string(*text);
    return {};
  };
  // The JSON key and the member need not share a name: "publicKey" fills options. kind alone has
  // no default, so {"kind":"create"} is a complete document.
  const auto type = RecordType<Envelope>("Envelope")
                        .field("id", &Envelope::id, or_default(std::uint64_t{0}))
                        .field("kind", &Envelope::kind, Codec<Kind>(read_kind))
                        .field("publicKey", &Envelope::options, or_default(std::string()), raw);

  // The raw text keeps the spacing inside the array and loses the spaces around it. The id is the
  // largest unsigned 64-bit value.
  auto e = read(R"({"kind":3,"publicKey": [1, {"a" : "b"}] ,"id":18446744073709551615})", type);
  ASSERT_TRUE(e) << to_string(e.error());
  EXPECT_EQ(e->kind, Kind::Get);
  EXPECT_EQ(e->id, 18446744073709551615u);
  EXPECT_EQ(e->options, R"([1, {"a" : "b"}])");
  EXPECT_EQ(read(R"({"kind":"create"})", type)->kind, Kind::Create);
  EXPECT_EQ(to_string(read(R"({"kind":"Create"})", type).error()),
            R"(invalid value: string "Create", expected a kind at line 1 column 16)");
  EXPECT_EQ(to_string(read(R"({"kind":4})", type).error()),
            "invalid value: integer `4`, expected a kind index at line 1 column 9");
  // A default does not excuse a wrong value: id may be absent, but 1.5 is still refused.
  EXPECT_EQ(to_string(read(R"({"id":1.5,"kind":0})", type).error()),
            "invalid type: floating point `1.5`, expected u64 at line 1 column 9");
}

TEST(JsonRecord, ReadsAnyValue) {
  auto v = read(R"({"b":[1,-2,2.5,"s",null,true],"a":{},"b":0})", any());
  ASSERT_TRUE(v);
  // A repeated key keeps its last value in the place of the first.
  EXPECT_EQ(write_compact(*v, KeyOrder::Inserted), R"({"b":0,"a":{}})");
  // Numbers keep their class: 18446744073709551615 stays an unsigned integer, and -0 becomes the
  // double -0.0, since an integer has no negative zero.
  auto w = read(R"([1,-2,2.5,"s",null,true,18446744073709551615,-0])", any());
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, Value::array()
                    .push_back(1)
                    .push_back(-2)
                    .push_back(2.5)
                    .push_back("s")
                    .push_back(nullptr)
                    .push_back(true)
                    .push_back(18446744073709551615u)
                    .push_back(-0.0));
}

}  // namespace
}  // namespace vimo::json
