#pragma once

// A small JSON value for building what the program sends out (page objects, command results,
// passkey replies, the passkey store) and for holding a value read without a declared type.
// Writing follows the exact forms the page and the store expect: compact text with keys in
// ascending byte order, or the two-space pretty form with keys in insertion order.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vimo::json {

class Value;

// One member of an object. Objects keep their members in insertion order; the writer decides
// whether that order or byte order is written.
struct Member;

namespace detail {
// Where each key of a large object sits in its member list, by the key's hash: reading an object
// with n distinct keys would otherwise compare every new key with all earlier ones, which a page
// can make quadratic with one message. Only hashes and positions are kept, so the index stays
// right when the member list grows and moves its keys. Copies are deep.
class MemberIndex {
 public:
  MemberIndex();
  MemberIndex(const MemberIndex& other);
  MemberIndex& operator=(const MemberIndex& other);
  MemberIndex(MemberIndex&& other) noexcept;
  MemberIndex& operator=(MemberIndex&& other) noexcept;
  ~MemberIndex();

  // The position of `key` among `members`, or none.
  std::optional<std::size_t> find(const std::vector<Member>& members, std::string_view key) const;
  // Records that `members.back()` was just appended.
  void appended(const std::vector<Member>& members);

 private:
  struct Table;
  std::unique_ptr<Table> m_table;  // none while the object is small enough to scan
};
}  // namespace detail

class Value {
 public:
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  Value();  // null
  Value(std::nullptr_t);
  Value(bool b);
  // Integers keep their exact value; non-negative ones are stored as Unsigned so that 5 read
  // from text and 5 built in code compare equal.
  Value(int v);
  Value(unsigned v);
  Value(long v);
  Value(unsigned long v);
  Value(long long v);
  Value(unsigned long long v);
  Value(double v);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);

  static Value array();
  static Value object();

  Kind kind() const { return m_kind; }
  bool is_null() const { return m_kind == Kind::Null; }

  // Accessors; each expects the matching kind (checked in debug builds).
  bool as_bool() const;
  std::uint64_t as_unsigned() const;
  std::int64_t as_signed() const;  // Signed, or Unsigned up to INT64_MAX
  double as_double() const;        // any number, integers converted
  const std::string& as_string() const;
  const std::vector<Value>& items() const;
  std::vector<Value>& items();
  const std::vector<Member>& members() const;

  // Object: replaces the value of an existing key in place, else appends. Returns *this so that
  // results can be built in one expression.
  Value& set(std::string key, Value value);
  // Object: the value of a key, or nullptr.
  const Value* find(std::string_view key) const;
  // Array: appends and returns *this.
  Value& push_back(Value value);

  // Structural equality; object members compare in order.
  friend bool operator==(const Value& a, const Value& b);

 private:
  void set_integer(std::int64_t v);

  Kind m_kind = Kind::Null;
  bool m_bool = false;
  std::uint64_t m_unsigned = 0;
  std::int64_t m_signed = 0;
  double m_float = 0;
  std::string m_string;
  std::vector<Value> m_items;
  std::vector<Member> m_members;
  detail::MemberIndex m_index;
};

struct Member {
  std::string key;
  Value value;
};

// Defined here, where Member is complete, because every constructor may destroy the members.
inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : m_kind(Kind::Bool), m_bool(b) {}
inline Value::Value(int v) {
  set_integer(v);
}
inline Value::Value(long v) {
  set_integer(v);
}
inline Value::Value(long long v) {
  set_integer(v);
}
inline Value::Value(unsigned v) : m_kind(Kind::Unsigned), m_unsigned(v) {}
inline Value::Value(unsigned long v) : m_kind(Kind::Unsigned), m_unsigned(v) {}
inline Value::Value(unsigned long long v) : m_kind(Kind::Unsigned), m_unsigned(v) {}
inline Value::Value(double v) : m_kind(Kind::Float), m_float(v) {}
inline Value::Value(std::string s) : m_kind(Kind::String), m_string(std::move(s)) {}
inline Value::Value(std::string_view s) : Value(std::string(s)) {}
inline Value::Value(const char* s) : Value(std::string(s)) {}

enum class KeyOrder {
  Sorted,    // ascending byte order at every level (what the page reads by name)
  Inserted,  // the order in which members were set (records with a declared order)
};

// Compact text: no white space at all.
std::string write_compact(const Value& value, KeyOrder order);

// Pretty text: two spaces per level, each member and element on its own line, `"key": value`,
// empty arrays and objects as [] and {}, no line break after the last closing bracket.
std::string write_pretty(const Value& value, KeyOrder order);

// A JSON string literal with its quotes: only `"`, `\` and control characters are escaped
// (\b \f \n \r \t, else \u00XX in lower-case hex); everything else, non-ASCII included, is
// copied byte for byte.
std::string quote(std::string_view text);

// A 64-bit float as the writer puts it: the shortest text that reads back as the same value,
// always with a fraction or an exponent, so an integral value keeps ".0" (1200 gives "1200.0",
// 1e16 gives "1e16", 1.5e-7 gives "1.5e-7"). Not-a-number and the infinities give "null".
std::string format_double(double value);

}  // namespace vimo::json
