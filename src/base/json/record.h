#pragma once

// Declared records read with strict rules:
//   - the value is an object or an array, else "invalid type: {found}, expected struct {Name}";
//   - object form: keys compared exactly; undeclared keys skipped with their whole value, any
//     number of times; a declared key twice fails "duplicate field `key`"; after the object the
//     first missing required field in declaration order fails "missing field `key`";
//   - array form: the elements are the fields in declaration order; when the array ends early,
//     fields with a default take it, any other fails
//     "invalid length N, expected struct {Name} with M elements"; surplus elements fail;
//   - null only for std::optional fields.
//
// Usage:
//   struct Params { std::string url; std::optional<std::string> language; bool silent = false; };
//   const json::RecordType<Params>& params_type() {
//     static const auto type = json::RecordType<Params>("Params")
//                                  .field("url", &Params::url)            // required
//                                  .field("language", &Params::language)  // optional
//                                  .field("silent", &Params::silent, json::or_default(false));
//     return type;
//   }
//   Result<Params, json::Error> p = json::read(text, params_type());
//   if (!p) log_line("Failed to parse: " + json::to_string(p.error()));
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/reader.h"
#include "base/json/value.h"

namespace vimo::json {

// Reads one value of type T from the reader into the target. Write your own for special rules
// (a kind given by name or index, base64url text, ...): read with the Reader's functions and
// report your own failures with reader.error("...").
template <typename T>
using Codec = std::function<Outcome(Reader&, T&)>;

// ---- Codecs of the plain kinds ----

namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {
  using Inner = T;
};

// The deserializer's name of an integer type: "u8" ... "u64", "i8" ... "i64".
template <typename T>
constexpr const char* integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

// Stores what a Reader function read, or passes its error on.
template <typename T, typename V>
Outcome store(Result<V, Error> value, T& out) {
  if (!value) return fail(value.error());
  out = static_cast<T>(std::move(*value));
  return {};
}

}  // namespace detail

inline Codec<bool> boolean() {
  return [](Reader& r, bool& out) -> Outcome { return detail::store(r.read_bool(), out); };
}

inline Codec<std::string> string() {
  return [](Reader& r, std::string& out) -> Outcome { return detail::store(r.read_string(), out); };
}

// 64-bit float; accepts any JSON number, integers converted.
inline Codec<double> f64() {
  return [](Reader& r, double& out) -> Outcome { return detail::store(r.read_f64(), out); };
}

// An integer type's full range: no fraction, no exponent, no value outside the type.
template <typename T>
Codec<T> integer() {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  return [](Reader& r, T& out) -> Outcome {
    if constexpr (std::is_signed_v<T>) {
      return detail::store(r.read_signed(std::numeric_limits<T>::min(),
                                         std::numeric_limits<T>::max(), detail::integer_name<T>()),
                           out);
    } else {
      return detail::store(
          r.read_unsigned(std::numeric_limits<T>::max(), detail::integer_name<T>()), out);
    }
  };
}

// Any JSON value, kept as a Value.
inline Codec<Value> any() {
  return [](Reader& r, Value& out) -> Outcome { return detail::store(r.read_value(), out); };
}

// null gives none; anything else is read by `inner`.
template <typename T>
Codec<std::optional<T>> nullable(Codec<T> inner) {
  return [inner = std::move(inner)](Reader& r, std::optional<T>& out) -> Outcome {
    auto null = r.read_null();
    if (!null) return fail(null.error());
    if (*null) {
      out.reset();
      return {};
    }
    T value{};
    if (auto ok = inner(r, value); !ok) return ok;
    out = std::move(value);
    return {};
  };
}

// A JSON array of values read by `inner` ("a sequence" in type errors).
template <typename T>
Codec<std::vector<T>> list(Codec<T> inner) {
  return [inner = std::move(inner)](Reader& r, std::vector<T>& out) -> Outcome {
    if (auto ok = r.begin_array("a sequence"); !ok) return ok;
    out.clear();
    for (;;) {
      auto more = r.next_element();
      if (!more) return fail(more.error());
      if (!*more) break;
      T value{};
      if (auto ok = inner(r, value); !ok) return ok;
      out.push_back(std::move(value));
    }
    return r.end_array();
  };
}

// The codec a field gets when none is given: bool, std::string, double, integers, Value, and
// std::optional / std::vector of those. Records and custom rules need an explicit codec.
template <typename T>
Codec<T> default_codec() {
  if constexpr (std::is_same_v<T, bool>) {
    return boolean();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return string();
  } else if constexpr (std::is_same_v<T, double>) {
    return f64();
  } else if constexpr (std::is_integral_v<T>) {
    return integer<T>();
  } else if constexpr (std::is_same_v<T, Value>) {
    return any();
  } else if constexpr (detail::IsOptional<T>::value) {
    return nullable(default_codec<typename detail::IsOptional<T>::Inner>());
  } else if constexpr (detail::IsVector<T>::value) {
    return list(default_codec<typename detail::IsVector<T>::Inner>());
  } else {
    static_assert(sizeof(T) == 0, "no default codec for this type: pass one (json::record(...))");
  }
}

// ---- Records ----

// The value a field takes when its key (object form) or its element (array form) is missing.
template <typename V>
struct WhenMissing {
  V value;
};
template <typename V>
WhenMissing<V> or_default(V value) {
  return WhenMissing<V>{std::move(value)};
}

template <typename Record>
class RecordType {
 public:
  // `name` appears in errors: "struct {name}", "struct {name} with {M} elements".
  explicit RecordType(std::string name) : m_name(std::move(name)) {}

  // A field without a default. Plain members are required (missing key: "missing field `key`").
  // std::optional members are optional: a missing key or null gives none; in the array form the
  // element must still be present (use or_default(std::nullopt) to allow a shorter array).
  template <typename T>
  RecordType& field(std::string_view key, T Record::*member, Codec<T> codec = default_codec<T>()) {
    Field f;
    f.key = std::string(key);
    f.presence = detail::IsOptional<T>::value ? Presence::OptionalKey : Presence::Required;
    f.read = [member, codec = std::move(codec)](Reader& r, Record& out) {
      return codec(r, out.*member);
    };
    if constexpr (detail::IsOptional<T>::value) {
      f.apply_default = [member](Record& out) { (out.*member).reset(); };
    }
    m_fields.push_back(std::move(f));
    return *this;
  }

  // A field that takes `fallback` when missing, in both forms.
  template <typename T, typename V>
  RecordType& field(std::string_view key, T Record::*member, WhenMissing<V> fallback,
                    Codec<T> codec = default_codec<T>()) {
    Field f;
    f.key = std::string(key);
    f.presence = Presence::Defaulted;
    f.read = [member, codec = std::move(codec)](Reader& r, Record& out) {
      return codec(r, out.*member);
    };
    f.apply_default = [member, value = T(std::move(fallback.value))](Record& out) {
      out.*member = value;
    };
    m_fields.push_back(std::move(f));
    return *this;
  }

  const std::string& name() const { return m_name; }
  std::size_t size() const { return m_fields.size(); }

  // Field by field, for readers that find each field's value themselves (command arguments take
  // every value from an object read beforehand). Fields are numbered in declaration order.
  const std::string& key(std::size_t field) const { return m_fields[field].key; }
  std::optional<std::size_t> field_index(std::string_view key) const {
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
      if (m_fields[i].key == key) return i;
    }
    return std::nullopt;
  }
  // Reads the field's value from the reader's next value.
  Outcome read_field(std::size_t field, Reader& r, Record& out) const {
    return m_fields[field].read(r, out);
  }
  // For a field whose value is absent: false when it is required, else its default is applied.
  bool fill_missing(std::size_t field, Record& out) const {
    if (m_fields[field].presence == Presence::Required) return false;
    m_fields[field].apply_default(out);
    return true;
  }

  // Reads the record from the next value of the reader into `out`.
  Outcome read(Reader& r, Record& out) const {
    auto container = r.begin_record("struct " + m_name);
    if (!container) return fail(container.error());
    if (*container == Reader::Container::Object) return read_object(r, out);
    return read_array(r, out);
  }

 private:
  enum class Presence { Required, OptionalKey, Defaulted };
  struct Field {
    std::string key;
    Presence presence = Presence::Required;
    std::function<Outcome(Reader&, Record&)> read;
    std::function<void(Record&)> apply_default;
  };

  Outcome read_object(Reader& r, Record& out) const {
    std::vector<bool> seen(m_fields.size(), false);
    for (;;) {
      auto key = r.next_key();
      if (!key) return fail(key.error());
      if (!*key) break;
      std::size_t i = 0;
      while (i < m_fields.size() && m_fields[i].key != **key)
        ++i;
      if (i == m_fields.size()) {
        if (auto ok = r.skip_value(); !ok) return ok;
        continue;
      }
      if (seen[i]) return fail(r.container_error("duplicate field `" + m_fields[i].key + "`"));
      seen[i] = true;
      if (auto ok = m_fields[i].read(r, out); !ok) return ok;
    }
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
      if (seen[i]) continue;
      if (m_fields[i].presence == Presence::Required)
        return fail(r.container_error("missing field `" + m_fields[i].key + "`"));
      m_fields[i].apply_default(out);
    }
    return r.end_object();
  }

  Outcome read_array(Reader& r, Record& out) const {
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
      auto more = r.next_element();
      if (!more) return fail(more.error());
      if (*more) {
        if (auto ok = m_fields[i].read(r, out); !ok) return ok;
      } else if (m_fields[i].presence == Presence::Defaulted) {
        m_fields[i].apply_default(out);
      } else {
        return fail(r.container_error("invalid length " + std::to_string(i) + ", expected struct " +
                                      m_name + " with " + std::to_string(m_fields.size()) +
                                      " elements"));
      }
    }
    return r.end_array();
  }

  std::string m_name;
  std::vector<Field> m_fields;
};

// A codec reading a record of the given type (kept alive by the codec).
template <typename Record>
Codec<Record> record(RecordType<Record> type) {
  auto shared = std::make_shared<const RecordType<Record>>(std::move(type));
  return [shared](Reader& r, Record& out) { return shared->read(r, out); };
}

// ---- Whole documents ----

// Reads a whole text as one value of T: the codec's rules, then nothing but white space.
template <typename T>
Result<T, Error> read(std::string_view text, const Codec<T>& codec, Origin origin = Origin::Text) {
  Reader r(text, origin);
  T value{};
  if (auto ok = codec(r, value); !ok) return fail(ok.error());
  if (auto ok = r.finish(); !ok) return fail(ok.error());
  return value;
}

template <typename Record>
Result<Record, Error> read(std::string_view text, const RecordType<Record>& type,
                           Origin origin = Origin::Text) {
  Reader r(text, origin);
  Record value{};
  if (auto ok = type.read(r, value); !ok) return fail(ok.error());
  if (auto ok = r.finish(); !ok) return fail(ok.error());
  return value;
}

}  // namespace vimo::json
