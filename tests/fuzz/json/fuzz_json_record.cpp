// Feeds arbitrary bytes to the record reader, the value reader and the raw skipper, and checks
// that whatever reads as a value writes back to text that reads as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"

namespace {

using namespace vimo::json;

// Used in two ways by Outer, as the element type of a list and as a record that may be null.
// `number` has a default in the descriptor, `name` has none.
struct Inner {
  std::string name;
  std::optional<std::int64_t> number;
};

struct Outer {
  std::string text;
  bool flag = false;
  double width = 0;
  std::optional<std::string> title;
  std::uint32_t zoom = 100;
  std::vector<std::string> tags;
  std::vector<Inner> inners;
  std::optional<Inner> inner;
  Value extra;
};

// Both descriptors are function-local statics, built on the first call and shared by every later
// input. `inner` has to come first because two fields of `type` are built from it.
const RecordType<Outer>& outer_type() {
  static const auto inner = RecordType<Inner>("Inner")
                                .field("name", &Inner::name)
                                .field("number", &Inner::number, or_default(std::nullopt));
  static const auto type =
      RecordType<Outer>("Outer")
          .field("text", &Outer::text)
          .field("flag", &Outer::flag)
          .field("width", &Outer::width)
          .field("title", &Outer::title)
          .field("zoom", &Outer::zoom, or_default(100u))
          .field("tags", &Outer::tags, or_default(std::vector<std::string>{}))
          .field("inners", &Outer::inners, or_default(std::vector<Inner>{}), list(record(inner)))
          .field("inner", &Outer::inner, or_default(std::nullopt), nullable(record(inner)))
          .field("extra", &Outer::extra, or_default(Value()));
  return type;
}

void check(bool condition) {
  if (!condition) std::abort();
}

void check_position(const Error& e, std::string_view text) {
  check(!e.message.empty());
  check(e.line >= 1 && e.line <= text.size() + 1 && e.column <= text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Both origins run the same record read, but only a Text failure has its position measured
  // against the input.
  for (Origin origin : {Origin::Text, Origin::ParsedValue}) {
    auto outer = read(text, outer_type(), origin);
    if (!outer && origin == Origin::Text) check_position(outer.error(), text);
  }

  // Input that is no value ends here once its error position is checked, since the round trip
  // below needs a value.
  auto value = read(text, any());
  if (!value) {
    check_position(value.error(), text);
    return 0;
  }
  // Whatever reads as a value is also skipped whole, and written text reads back unchanged.
  Codec<std::string> raw = [](Reader& r, std::string& out) -> Outcome {
    auto span = r.read_raw();
    if (!span) return vimo::fail(span.error());
    out = std::string(*span);
    return {};
  };
  // Only success is required; the copied span is not compared with anything.
  check(read(text, raw).has_value());
  for (KeyOrder order : {KeyOrder::Sorted, KeyOrder::Inserted}) {
    // The braced list keeps both strings alive for the whole inner loop, so the reference stays
    // valid.
    for (const std::string& written : {write_compact(*value, order), write_pretty(*value, order)}) {
      auto back = read(written, any());
      check(back.has_value());
      // Sorting both sides takes key order out of the comparison: {"b":1,"a":2} written sorted
      // comes back with its keys in another order, yet both sides give {"a":2,"b":1}.
      check(write_compact(*back, KeyOrder::Sorted) == write_compact(*value, KeyOrder::Sorted));
    }
  }
  return 0;
}
