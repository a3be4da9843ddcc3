/*
 * Builds JSON values in memory and turns them into text. A value carries a kind tag and one field
 * per payload type, and the tag decides which field the accessors, the comparison and the writer
 * read. Object members sit in a vector in insertion order; set() and find() look keys up through
 * an index that switches from scanning to hashing as the object grows, so set() has to tell the
 * index of each append. The write functions walk the tree recursively into a single string, taking
 * floats from format_double() and strings from quote().
 */
#include "base/json/value.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>

namespace vimo::json {
namespace detail {

namespace {
// Up to this many members a scan is as fast as hashing and costs no memory.
constexpr std::size_t kScanLimit = 16;
}  // namespace

struct MemberIndex::Table {
  // Distinct keys can share a hash, so this is a multimap and a hit is only a candidate until the
  // key itself is compared.
  std::unordered_multimap<std::size_t, std::size_t> positions;  // hash of the key -> position
};

// The header only declares Table, so these members are defined here, where it is complete: the
// unique_ptr needs the full type to destroy it.
MemberIndex::MemberIndex() = default;
MemberIndex::MemberIndex(const MemberIndex& other)
    : m_table(other.m_table ? std::make_unique<Table>(*other.m_table) : nullptr) {}
MemberIndex& MemberIndex::operator=(const MemberIndex& other) {
  if (this != &other) m_table = other.m_table ? std::make_unique<Table>(*other.m_table) : nullptr;
  return *this;
}
MemberIndex::MemberIndex(MemberIndex&& other) noexcept = default;
MemberIndex& MemberIndex::operator=(MemberIndex&& other) noexcept = default;
MemberIndex::~MemberIndex() = default;

std::optional<std::size_t> MemberIndex::find(const std::vector<Member>& members,
                                             std::string_view key) const {
  if (!m_table) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].key == key) return i;
    }
    return std::nullopt;
  }
  auto [first, last] = m_table->positions.equal_range(std::hash<std::string_view>{}(key));
  for (; first != last; ++first) {
    if (members[first->second].key == key) return first->second;
  }
  return std::nullopt;
}

// Must run after each push_back and before the next lookup, since find() relies on the table alone
// once it exists. Members 1 to 16 add nothing; the 17th builds the table from all 17, and later
// ones add just their own position. Stored positions stay right because set() replaces values in
// place and members are neither removed nor reordered.
void MemberIndex::appended(const std::vector<Member>& members) {
  if (!m_table) {
    if (members.size() <= kScanLimit) return;
    m_table = std::make_unique<Table>();
    m_table->positions.reserve(members.size() * 2);
    for (std::size_t i = 0; i < members.size(); ++i) {
      m_table->positions.emplace(std::hash<std::string_view>{}(members[i].key), i);
    }
    return;
  }
  m_table->positions.emplace(std::hash<std::string_view>{}(members.back().key), members.size() - 1);
}

}  // namespace detail

Value Value::array() {
  Value v;
  v.m_kind = Kind::Array;
  return v;
}

Value Value::object() {
  Value v;
  v.m_kind = Kind::Object;
  return v;
}

// Signed is used for negative numbers only, so an integer has one representation: 5 becomes
// Unsigned 5, -5 becomes Signed -5.
void Value::set_integer(std::int64_t v) {
  if (v >= 0) {
    m_kind = Kind::Unsigned;
    m_unsigned = static_cast<std::uint64_t>(v);
  } else {
    m_kind = Kind::Signed;
    m_signed = v;
  }
}

bool Value::as_bool() const {
  assert(m_kind == Kind::Bool);
  return m_bool;
}

std::uint64_t Value::as_unsigned() const {
  assert(m_kind == Kind::Unsigned);
  return m_unsigned;
}

std::int64_t Value::as_signed() const {
  // A non-negative integer is stored as Unsigned, so both kinds are accepted; the bound keeps the
  // cast below from changing the value.
  assert(m_kind == Kind::Signed ||
         (m_kind == Kind::Unsigned &&
          m_unsigned <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return m_kind == Kind::Signed ? m_signed : static_cast<std::int64_t>(m_unsigned);
}

double Value::as_double() const {
  switch (m_kind) {
    case Kind::Unsigned:
      return static_cast<double>(m_unsigned);
    case Kind::Signed:
      return static_cast<double>(m_signed);
    default:
      assert(m_kind == Kind::Float);
      return m_float;
  }
}

const std::string& Value::as_string() const {
  assert(m_kind == Kind::String);
  return m_string;
}

const std::vector<Value>& Value::items() const {
  assert(m_kind == Kind::Array);
  return m_items;
}

std::vector<Value>& Value::items() {
  assert(m_kind == Kind::Array);
  return m_items;
}

const std::vector<Member>& Value::members() const {
  assert(m_kind == Kind::Object);
  return m_members;
}

// Keeps keys unique: setting "a" to 1, "b" to 2 and "a" to 3 leaves a = 3 ahead of b = 2. An
// append may reallocate the member list, so a pointer from an earlier find() must not be kept
// across it.
Value& Value::set(std::string key, Value value) {
  assert(m_kind == Kind::Object);
  if (auto at = m_index.find(m_members, key)) {
    m_members[*at].value = std::move(value);
    return *this;
  }
  m_members.push_back(Member{std::move(key), std::move(value)});
  // Comes after the push_back because the index reads the key from members.back().
  m_index.appended(m_members);
  return *this;
}

const Value* Value::find(std::string_view key) const {
  // Other kinds answer like an absent key, so a lookup needs no kind check first.
  if (m_kind != Kind::Object) return nullptr;
  auto at = m_index.find(m_members, key);
  return at ? &m_members[*at].value : nullptr;
}

Value& Value::push_back(Value value) {
  assert(m_kind == Kind::Array);
  m_items.push_back(std::move(value));
  return *this;
}

bool operator==(const Value& a, const Value& b) {
  // Numbers of different kinds differ too: integer 1 is not equal to 1.0.
  if (a.m_kind != b.m_kind) return false;
  switch (a.m_kind) {
    case Value::Kind::Null:
      return true;
    case Value::Kind::Bool:
      return a.m_bool == b.m_bool;
    case Value::Kind::Unsigned:
      return a.m_unsigned == b.m_unsigned;
    case Value::Kind::Signed:
      return a.m_signed == b.m_signed;
    case Value::Kind::Float:
      // Plain floating-point comparison: NaN differs from itself, and 0.0 equals -0.0.
      return a.m_float == b.m_float;
    case Value::Kind::String:
      return a.m_string == b.m_string;
    case Value::Kind::Array:
      return a.m_items == b.m_items;
    case Value::Kind::Object:
      // The four-iterator form also returns false when the lengths differ.
      return std::equal(
          a.m_members.begin(), a.m_members.end(), b.m_members.begin(), b.m_members.end(),
          [](const Member& x, const Member& y) { return x.key == y.key && x.value == y.value; });
  }
  return false;
}

std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";
  std::string out;
  // signbit also catches -0.0, which value < 0 would miss; it comes out as "-0.0".
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  // Shortest round-trip digits, then laid out like the float printer the page-facing JSON has
  // always used: plain decimals for exponents -5 < e <= 16, scientific otherwise.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::size_t e_pos = sci.find('e');
  // Collects the digits without the point: 1200 prints as 1.2e+03, giving digits "12" and exponent
  // 3, so kk = 4 and k = 2.
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // value = 0.digits * 10^kk
  const int k = kk - length;    // value = digits * 10^k
  if (k >= 0 && kk <= 16) {
    // The digits end at or before the point: "12" with k = 2 becomes "1200.0", and zero, with "0"
    // and k = 0, becomes "0.0".
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12.5 has "125" and kk = 2, so it splits into "12" and
    // "5".
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Zeros fill the gap after the point: 0.00123 has "123" and kk = -2, giving "0." + "00" +
    // "123".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // One digit goes before the point, so the exponent is kk - 1: 1.5e-7 has "15" and kk = -6. A
    // lone digit gets no point, as in "1e16".
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test below,
    // breaking non-ASCII text.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

namespace {

// Each write() call appends one value at the end of out. Its depth is the nesting level of that
// value: children start their lines at depth + 1, and the closing bracket goes back to depth.
struct Writer {
  KeyOrder order;
  bool pretty;
  std::string out;

  void newline(int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  void write(const Value& v, int depth) {
    switch (v.kind()) {
      case Value::Kind::Null:
        out += "null";
        break;
      case Value::Kind::Bool:
        out += v.as_bool() ? "true" : "false";
        break;
      case Value::Kind::Unsigned:
        out += std::to_string(v.as_unsigned());
        break;
      case Value::Kind::Signed:
        out += std::to_string(v.as_signed());
        break;
      case Value::Kind::Float:
        out += format_double(v.as_double());
        break;
      case Value::Kind::String:
        out += quote(v.as_string());
        break;
      case Value::Kind::Array: {
        out.push_back('[');
        const auto& items = v.items();
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (i > 0) out.push_back(',');
          if (pretty) newline(depth + 1);
          write(items[i], depth + 1);
        }
        if (pretty && !items.empty()) newline(depth);
        out.push_back(']');
        break;
      }
      case Value::Kind::Object: {
        // Sorting pointers leaves the const value untouched and copies no keys or subtrees.
        std::vector<const Member*> members;
        for (const Member& m : v.members())
          members.push_back(&m);
        if (order == KeyOrder::Sorted) {
          // std::string compares like memcmp: ascending byte order.
          std::stable_sort(members.begin(), members.end(),
                           [](const Member* a, const Member* b) { return a->key < b->key; });
        }
        out.push_back('{');
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (i > 0) out.push_back(',');
          if (pretty) newline(depth + 1);
          out += quote(members[i]->key);
          out += pretty ? ": " : ":";
          write(members[i]->value, depth + 1);
        }
        if (pretty && !members.empty()) newline(depth);
        out.push_back('}');
        break;
      }
    }
  }
};

}  // namespace

std::string write_compact(const Value& value, KeyOrder order) {
  Writer w{order, false, {}};
  w.write(value, 0);
  // out is a member of a local, so a plain return would copy the text.
  return std::move(w.out);
}

std::string write_pretty(const Value& value, KeyOrder order) {
  Writer w{order, true, {}};
  w.write(value, 0);
  return std::move(w.out);
}

}  // namespace vimo::json
