#pragma once

// Strict, streaming JSON reading with the error texts and positions of the serde_json
// deserializer, which the program's messages and documents were defined against.
//
// A Reader walks one text from left to right and never looks further ahead than the next
// character: every error is found at the same place a streaming reader would find it, and
// reports the message with the line and column where reading stopped (line counted from 1;
// column = bytes of the current line consumed when the error was found). Typed record reading on
// top of this is in record.h; most callers only need json::read() from there.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/result.h"

namespace vimo::json {

struct Error {
  std::string message;
  // 0 and 0 when the value was read as an already parsed value (Origin::ParsedValue).
  std::size_t line = 0;
  std::size_t column = 0;

  friend bool operator==(const Error&, const Error&) = default;
};

// "{message} at line {L} column {C}", or the bare message when the error has no position.
std::string to_string(const Error& error);

// Success or the first error, for readers that fill a target in place.
using Outcome = Result<void, Error>;

// What the text stands for, which decides two details of the errors:
enum class Origin {
  // A whole document read from its text: errors carry line and column, and an array with more
  // elements than a record has fields fails with "trailing characters".
  Text,
  // One value taken out of an already parsed document (a command argument): errors carry no
  // position, and surplus array elements fail with
  // "invalid length N, expected fewer elements in array".
  ParsedValue,
};

// The kind of the next value, judged by its first character only.
enum class Next { Null, Bool, Number, String, Array, Object, End, Other };

// Pull reader over one JSON text. Every read_* call skips white space, reads exactly one value
// and fails with the deserializer's texts: a wrong JSON type gives
// "invalid type: {found}, expected {expected}" (found e.g. "integer `5`", "floating point `1.5`",
// "string \"x\"", "boolean `true`", "null", "sequence", "map"); a number of the right type but
// outside the range gives "invalid value: integer `-1`, expected u32"; syntax errors give texts
// like "expected value", "EOF while parsing a value", "invalid escape".
//
// Inside an object, read_* calls after next_key() read that key's value (the colon is taken
// first). Up to 128 levels of arrays and objects read; opening a 129th fails with
// "recursion limit exceeded", reported just after that bracket.
//
// Strings that are read must be UTF-8 without unpaired surrogate escapes; skipped ones
// (skip_value, read_raw) are only checked for their escapes and control characters, like the
// deserializer's skipping. Numbers with a fraction or an exponent are rounded correctly.
// The JSON grammar is kept strictly: "1." is refused even after a very long integer.
class Reader {
 public:
  explicit Reader(std::string_view text, Origin origin = Origin::Text);

  Origin origin() const { return m_origin; }

  // The kind of the next value (skips white space; reads nothing else).
  Next peek();

  // Scalars. `expected` is the text after "expected" in type errors.
  Result<bool, Error> read_bool();           // "a boolean"
  Result<std::string, Error> read_string();  // "a string"
  Result<double, Error> read_f64();          // "f64"; integers are converted
  // Integers without fraction or exponent inside [min, max]; 1.0 or 1e2 is a wrong type.
  Result<std::uint64_t, Error> read_unsigned(std::uint64_t max, std::string_view expected);
  Result<std::int64_t, Error> read_signed(std::int64_t min, std::int64_t max,
                                          std::string_view expected);
  // Consumes a null and returns true, or returns false and leaves any other value unread (the
  // reading of an optional value).
  Result<bool, Error> read_null();

  // Any value, checked and thrown away (unknown keys); its numbers are not converted, so 1e400
  // is fine here.
  Outcome skip_value();
  // Any value, checked; returns its text exactly as written (no surrounding white space). The
  // text can be read again later with its own Reader, e.g. with Origin::ParsedValue.
  Result<std::string_view, Error> read_raw();
  // Any value as a Value (duplicate keys keep their last value, in the place of the first).
  Result<Value, Error> read_value();

  // Containers. begin_* consume the opening bracket, or fail with the type error naming
  // `expected` ("a sequence", "a map", "struct X").
  enum class Container { Array, Object };
  Result<Container, Error> begin_record(std::string_view expected);  // object or array
  Outcome begin_array(std::string_view expected);
  Outcome begin_object(std::string_view expected);

  // Object members: the next key (escapes decoded), or nullopt when the object ends; the
  // closing brace is left for end_object(). The value must be read (or skipped) next.
  Result<std::optional<std::string>, Error> next_key();
  // Array elements: true when another element follows (to be read next), false at the end;
  // the closing bracket is left for end_array().
  Result<bool, Error> next_element();
  // Consume the closing brace or bracket. end_array() fails when elements are left: "trailing
  // characters" for Origin::Text, "invalid length N, expected fewer elements in array" for
  // Origin::ParsedValue.
  Outcome end_object();
  Outcome end_array();

  // An error that belongs to the innermost open object or array as a whole (duplicate field,
  // missing field, invalid length). Its position is where the deserializer reports such errors:
  // after the container's closing bracket when that comes next (missing field, too short an
  // array), otherwise where reading stopped (a duplicate key: just after the key). The reader
  // is finished after this.
  Error container_error(std::string message);
  // An error at the place reading stopped (for custom value readers).
  Error error(std::string message) const;
  // "invalid type: ..." / "invalid value: ..." texts, for custom value readers.
  static std::string invalid_type(std::string_view found, std::string_view expected);
  static std::string invalid_value(std::string_view found, std::string_view expected);
  // The "found" text of a string in those errors: string "..." with the deserializer's escapes
  // (\" \\ \t \r \n \0, other control characters as \u{1b}).
  static std::string found_string(std::string_view text);

  // After the top-level value: only white space may follow, else "trailing characters".
  Outcome finish();

 private:
  struct Frame {
    char kind;  // '[' or '{'
    bool first = true;
    std::size_t count = 0;
  };
  struct Number;

  Result<Number, Error> read_number(bool ignoring);
  Result<Number, Error> read_integer(std::string_view expected);
  void close();
  Result<bool, Error> close_if_next(char closing, const char* eof);
  enum class Strictness { Reading, Skipping };
  Result<std::string, Error> read_string_token(Strictness strictness);
  // The steps below that return a `const char*` give nullptr when they succeed, else the text
  // of an error at the next byte (peek_error): no error object is built on the way through, and
  // they are forced inline (src/ is built with -Os), as they run once per member.
  const char* take_colon();
  const char* take_pending_colon();
  Outcome take_colon_if_pending();
  const char* to_value_start();
  Outcome read_literal();
  Outcome enter_container();
  void leave_container();
  Outcome open(char bracket);
  Outcome begin(char bracket, std::string_view expected);
  const char* to_next_member(char closing, const char* eof, const char* no_separator, bool& more);
  Outcome skip_scalar_or_open(std::vector<char>& stack);
  Error error_at(std::size_t index, std::string message) const;
  Error peek_error(std::string message) const;
  Error invalid_type_here(std::string_view expected);
  void skip_white_space();

  std::string_view m_text;
  std::size_t m_index = 0;
  Origin m_origin;
  int m_remaining_depth = 129;
  bool m_colon_pending = false;
  std::vector<Frame> m_frames;
};

}  // namespace vimo::json
