#include "base/json/reader.h"

#include <rapidjson/reader.h>

#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace vimo::json {

// The texts and positions below follow serde_json's deserializer (reading from a byte slice),
// whose messages the program's documents were specified against. Each function names the
// deserializer step it mirrors. Positions are byte offsets turned into line and column at the
// end: "error" positions count the bytes consumed, "peek error" positions count one more, the
// byte that was looked at (never beyond the end of the text).
//
// rapidjson lexes every string, number and literal. The structure around them (white space,
// brackets, commas, colons) is walked here one character at a time, because the order of those
// checks decides which error a broken document reports and where.

namespace {

constexpr char kEofValue[] = "EOF while parsing a value";
constexpr char kEofString[] = "EOF while parsing a string";
constexpr char kEofList[] = "EOF while parsing a list";
constexpr char kEofObject[] = "EOF while parsing an object";
constexpr char kInvalidNumber[] = "invalid number";
constexpr char kInvalidEscape[] = "invalid escape";
constexpr char kLoneSurrogate[] = "lone leading surrogate in hex escape";
constexpr char kEndOfHexEscape[] = "unexpected end of hex escape";
constexpr char kControlCharacter[] =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr char kInvalidCodePoint[] = "invalid unicode code point";
constexpr char kTrailingCharacters[] = "trailing characters";
constexpr char kTrailingComma[] = "trailing comma";
constexpr char kRecursion[] = "recursion limit exceeded";
constexpr char kOutOfRange[] = "number out of range";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool starts_number(char c) {
  return c == '-' || is_digit(c);
}

// A rapidjson input stream over a span that may hold NUL bytes; past the end it reads NUL, which
// is how rapidjson recognises the end of its input.
//
// It is read with rapidjson's in-situ flag, so a decoded string is written through Put() into this
// stream's own buffer rather than onto the rapidjson reader's internal stack. That stack starts out
// as a null pointer and its first push computes an offset from it, which is undefined behaviour
// (UBSan: "applying non-zero offset 1 to null pointer" in rapidjson/internal/stack.h) on every
// string; with this stream rapidjson never touches its stack at all.
class SpanStream {
 public:
  using Ch = char;
  SpanStream(std::string_view text, std::size_t index) : m_text(text), m_index(index) {}
  Ch Peek() const { return m_index < m_text.size() ? m_text[m_index] : '\0'; }
  Ch Take() { return m_index < m_text.size() ? m_text[m_index++] : '\0'; }
  std::size_t Tell() const { return m_index; }
  // rapidjson hands the pointer from PutBegin() back to the handler; the handler reads decoded()
  // instead, because the buffer may have moved while it grew.
  Ch* PutBegin() {
    m_decoded.clear();
    return m_decoded.data();
  }
  void Put(Ch c) { m_decoded.push_back(c); }
  void Flush() {}
  std::size_t PutEnd(Ch*) { return m_decoded.size(); }

  std::string_view text() const { return m_text; }
  std::string& decoded() { return m_decoded; }

 private:
  std::string_view m_text;
  std::size_t m_index;
  std::string m_decoded;
};

// Catches the one scalar event of a lexed token.
struct ScalarHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ScalarHandler> {
  explicit ScalarHandler(SpanStream& stream) : stream(stream) {}
  SpanStream& stream;
  std::string text;
  bool Default() { return true; }
  // In-situ, a number is reported as its length; the stream has just passed its last digit.
  bool RawNumber(const char*, rapidjson::SizeType length, bool) {
    text.assign(stream.text().substr(stream.Tell() - length, length));
    return true;
  }
  bool String(const char*, rapidjson::SizeType length, bool) {
    text = std::move(stream.decoded());
    text.resize(length);  // drops the NUL rapidjson puts after the string
    return true;
  }
};

struct Lexed {
  rapidjson::ParseErrorCode code;
  std::size_t stop;  // where rapidjson stopped reading
  std::string text;  // decoded string or raw number text
};

// Lexes the single string, number or literal that starts at `index`.
Lexed lex(std::string_view text, std::size_t index) {
  constexpr unsigned kFlags = rapidjson::kParseStopWhenDoneFlag |
                              rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseValidateEncodingFlag | rapidjson::kParseInsituFlag;
  SpanStream stream(text, index);
  ScalarHandler handler(stream);
  rapidjson::Reader reader;
  rapidjson::ParseResult result = reader.Parse<kFlags>(stream, handler);
  return Lexed{result.Code(), stream.Tell(), std::move(handler.text)};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Located {
  std::size_t index;
  const char* message;
};

// The first error serde_json's string parsing (parse_str with validation) finds in the string
// that starts with the quote at `start`, or the end of the string when it finds none. Used only
// to report a string that rapidjson refused (or decoded into an unpaired surrogate) with the
// deserializer's text and position; rapidjson remains the judge of what is valid.
//
// A skipped string (ignore_str) is checked more loosely: neither its surrogate escapes nor its
// UTF-8 are looked at, and a control character is reported before it instead of after it.
//
// A guess about versions: a leading surrogate followed by anything but a backslash-u is
// reported after that character (serde_json >= 1.0.108 consumes it; older versions did not).
std::pair<bool, Located> replay_string(std::string_view text, std::size_t start, bool skipping) {
  const std::size_t n = text.size();
  std::size_t i = start + 1;
  auto hex4 = [&](unsigned& out) -> const char* {
    if (i + 4 > n) {
      i = n;
      return kEofString;
    }
    out = 0;
    for (int k = 0; k < 4; ++k) {
      int v = hex_value(text[i]);
      ++i;
      if (v < 0) return kInvalidEscape;
      out = out * 16 + static_cast<unsigned>(v);
    }
    return nullptr;
  };
  for (;;) {
    if (i >= n) return {true, {n, kEofString}};
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') return {false, {i + 1, nullptr}};
    if (c < 0x20) return {true, {skipping ? i : i + 1, kControlCharacter}};
    if (c != '\\') {
      ++i;
      continue;
    }
    ++i;
    if (i >= n) return {true, {n, kEofString}};
    const char e = text[i++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        continue;
      case 'u':
        break;
      default:
        return {true, {i, kInvalidEscape}};
    }
    unsigned n1 = 0;
    if (const char* err = hex4(n1)) return {true, {i, err}};
    if (skipping) continue;
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return {true, {i, kLoneSurrogate}};
    if (n1 < 0xD800 || n1 > 0xDBFF) continue;
    if (i >= n) return {true, {n, kEofString}};
    if (text[i++] != '\\') return {true, {i, kEndOfHexEscape}};
    if (i >= n) return {true, {n, kEofString}};
    if (text[i++] != 'u') return {true, {i, kEndOfHexEscape}};
    unsigned n2 = 0;
    if (const char* err = hex4(n2)) return {true, {i, err}};
    if (n2 < 0xDC00 || n2 > 0xDFFF) return {true, {i, kLoneSurrogate}};
  }
}

// rapidjson 1.1 decodes an unpaired trailing surrogate escape (\uDC00) into the three bytes of
// the surrogate code point instead of refusing it.
bool holds_surrogate(std::string_view decoded) {
  for (std::size_t i = 0; i + 1 < decoded.size(); ++i) {
    if (static_cast<unsigned char>(decoded[i]) == 0xED &&
        static_cast<unsigned char>(decoded[i + 1]) >= 0xA0)
      return true;
  }
  return false;
}

// The end of a number whose digits rapidjson stopped reading because the value is beyond a
// double; what follows the stop can only be more digits, a fraction and an exponent.
Result<std::size_t, Located> number_tail(std::string_view text, std::size_t start,
                                         std::size_t stop) {
  const std::size_t n = text.size();
  std::size_t i = stop;
  bool in_exponent = text.substr(start, stop - start).find_first_of("eE") != std::string_view::npos;
  while (i < n && is_digit(text[i]))
    ++i;
  if (in_exponent) return i;
  if (i < n && text[i] == '.') {
    ++i;
    if (i >= n || !is_digit(text[i])) return fail(Located{std::min(i + 1, n), kInvalidNumber});
    while (i < n && is_digit(text[i]))
      ++i;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= n || !is_digit(text[i])) return fail(Located{std::min(i + 1, n), kInvalidNumber});
    while (i < n && is_digit(text[i]))
      ++i;
  }
  return i;
}

// Rust's Debug form of a string, as in "string \"x\"": quotes, and escapes for the quote, the
// backslash, \t \r \n \0 and other control characters (\u{1b}). Rust also escapes a few
// non-printing non-ASCII characters; only the C1 controls are treated so here.
std::string debug_string(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Strings here are valid UTF-8 (the lexer checked them); only the code point of a two-byte
    // sequence can be a C1 control.
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    unsigned code = c;
    if (len == 2 && i + 1 < s.size())
      code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
    switch (code) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
          char buf[8];
          auto [end, ec] = std::to_chars(buf, buf + sizeof buf, code, 16);
          (void)ec;
          out += "\\u{";
          out.append(buf, end);
          out += "}";
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += "\"";
  return out;
}

}  // namespace

// ---- numbers ----

struct Reader::Number {
  enum class Kind { Unsigned, Signed, Float } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  std::string found() const {
    switch (kind) {
      case Kind::Unsigned:
        return "integer `" + std::to_string(u) + "`";
      case Kind::Signed:
        return "integer `" + std::to_string(i) + "`";
      case Kind::Float:
        return "floating point `" + format_double(f) + "`";
    }
    return {};
  }
};

namespace {

// Number kinds as serde_json's parse_integer/parse_number decide them: integers without
// fraction or exponent that fit u64 (positive) or i64 (negative) stay integers; "-0", larger
// integers and everything with a fraction or an exponent become doubles. Doubles are rounded
// correctly (serde_json's default parser may differ in the last bit for long inputs).
bool to_number(std::string_view raw, std::uint64_t& u, std::int64_t& i, double& f, int& kind) {
  const bool negative = !raw.empty() && raw[0] == '-';
  std::string_view digits = negative ? raw.substr(1) : raw;
  if (digits.find_first_of(".eE") == std::string_view::npos) {
    std::uint64_t value = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && p == digits.data() + digits.size()) {
      if (!negative) {
        u = value;
        kind = 0;
        return true;
      }
      const auto neg = static_cast<std::int64_t>(0 - value);
      if (neg < 0) {
        i = neg;
        kind = 1;
        return true;
      }
      f = -static_cast<double>(value);
      kind = 2;
      return true;
    }
  }
  kind = 2;
  auto [p, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), f);
  (void)p;
  if (ec == std::errc()) return true;
  // Out of range: overflow fails, underflow reads as zero. The decimal exponent of the first
  // significant digit tells the two apart.
  std::size_t e_pos = digits.find_first_of("eE");
  std::string_view mantissa = digits.substr(0, e_pos);
  long long exponent = 0;
  if (e_pos != std::string_view::npos) {
    std::string_view e = digits.substr(e_pos + 1);
    bool e_neg = !e.empty() && e[0] == '-';
    if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
    for (char c : e) {
      exponent = exponent * 10 + (c - '0');
      if (exponent > 1'000'000'000) break;
    }
    if (e_neg) exponent = -exponent;
  }
  std::size_t point = mantissa.find('.');
  std::size_t int_len = point == std::string_view::npos ? mantissa.size() : point;
  std::size_t first = mantissa.find_first_not_of("0.");
  long long magnitude = first == std::string_view::npos ? -1
                        : first < int_len               ? static_cast<long long>(int_len - first)
                                          : -static_cast<long long>(first - int_len - 1);
  if (magnitude + exponent > 0) return false;
  f = negative ? -0.0 : 0.0;
  return true;
}

// serde_json's parse_exponent gathers the exponent in an i32. A positive exponent that
// overflows it fails right after the digit that overflowed, unless every digit of the
// significand is zero; a negative one gives zero, as the conversion does anyway. Returns the
// offset within `raw` just after the failing digit.
std::optional<std::size_t> exponent_overflow(std::string_view raw) {
  std::size_t k = raw.find_first_of("eE");
  if (k == std::string_view::npos) return std::nullopt;
  const bool zero = raw.substr(0, k).find_first_of("123456789") == std::string_view::npos;
  ++k;
  bool negative = false;
  if (k < raw.size() && (raw[k] == '+' || raw[k] == '-')) negative = raw[k++] == '-';
  std::int64_t exponent = 0;
  for (; k < raw.size(); ++k) {
    exponent = exponent * 10 + (raw[k] - '0');
    if (exponent > std::numeric_limits<std::int32_t>::max()) {
      if (zero || negative) return std::nullopt;
      return k + 1;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<Reader::Number, Error> Reader::read_number(bool ignoring) {
  const std::size_t start = m_index;
  const std::size_t n = m_text.size();
  Lexed lexed = lex(m_text, start);
  std::size_t end = lexed.stop;
  if (lexed.code == rapidjson::kParseErrorNumberTooBig) {
    auto tail = number_tail(m_text, start, lexed.stop);
    if (!tail) return fail(error_at(tail.error().index, tail.error().message));
    end = *tail;
    lexed.text.assign(m_text.substr(start, end - start));
  } else if (lexed.code != rapidjson::kParseErrorNone) {
    // A sign or a point without a digit after it, or an exponent without digits.
    if (!ignoring && lexed.stop >= n) return fail(error_at(n, kEofValue));
    return fail(error_at(std::min(lexed.stop + 1, n), kInvalidNumber));
  }
  // A leading zero ends the number for rapidjson; the deserializer refuses a digit after it.
  if ((lexed.text == "0" || lexed.text == "-0") && end < n && is_digit(m_text[end]))
    return fail(error_at(end + 1, kInvalidNumber));
  if (!ignoring) {
    if (auto overflow = exponent_overflow(lexed.text))
      return fail(error_at(start + *overflow, kOutOfRange));
  }
  m_index = end;
  Number number{Number::Kind::Float};
  int kind = 0;
  if (!to_number(lexed.text, number.u, number.i, number.f, kind)) {
    if (!ignoring) return fail(error(kOutOfRange));
  }
  number.kind = static_cast<Number::Kind>(kind);
  return number;
}

// ---- strings and literals ----

Result<std::string, Error> Reader::read_string_token(Strictness strictness) {
  const std::size_t start = m_index;
  Lexed lexed = lex(m_text, start);
  if (lexed.code != rapidjson::kParseErrorNone || holds_surrogate(lexed.text)) {
    const bool skipping = strictness == Strictness::Skipping;
    auto [found, where] = replay_string(m_text, start, skipping);
    if (found) return fail(error_at(where.index, where.message));
    if (skipping) {
      // Refused only for its UTF-8 or its surrogates, which a skipped string may have.
      m_index = where.index;
      return std::string();
    }
    // Not UTF-8: reported after the closing quote, as reading from a byte slice does.
    return fail(error_at(where.index, kInvalidCodePoint));
  }
  m_index = lexed.stop;
  return std::move(lexed.text);
}

namespace {

// serde_json's parse_ident: each letter is consumed before it is compared.
Located literal_error(std::string_view text, std::size_t stop) {
  if (stop >= text.size()) return {text.size(), kEofValue};
  return {stop + 1, "expected ident"};
}

}  // namespace

// ---- the reader ----

Reader::Reader(std::string_view text, Origin origin) : m_text(text), m_origin(origin) {}

std::string to_string(const Error& error) {
  if (error.line == 0) return error.message;
  return error.message + " at line " + std::to_string(error.line) + " column " +
         std::to_string(error.column);
}

Error Reader::error_at(std::size_t index, std::string message) const {
  Error e{std::move(message), 0, 0};
  if (m_origin == Origin::ParsedValue) return e;
  index = std::min(index, m_text.size());
  std::size_t line_start = 0;
  e.line = 1;
  for (std::size_t i = 0; i < index; ++i) {
    if (m_text[i] == '\n') {
      ++e.line;
      line_start = i + 1;
    }
  }
  e.column = index - line_start;
  return e;
}

Error Reader::error(std::string message) const {
  return error_at(m_index, std::move(message));
}

Error Reader::peek_error(std::string message) const {
  return error_at(std::min(m_index + 1, m_text.size()), std::move(message));
}

std::string Reader::invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string Reader::found_string(std::string_view text) {
  return "string " + debug_string(text);
}

std::string Reader::invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

void Reader::skip_white_space() {
  while (m_index < m_text.size()) {
    char c = m_text[m_index];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++m_index;
  }
}

// Deserializer::parse_object_colon.
[[gnu::always_inline]] inline const char* Reader::take_colon() {
  skip_white_space();
  if (m_index >= m_text.size()) return kEofObject;
  if (m_text[m_index] != ':') return "expected `:`";
  ++m_index;
  return nullptr;
}

// MapAccess::next_value.
[[gnu::always_inline]] inline const char* Reader::take_pending_colon() {
  if (!m_colon_pending) return nullptr;
  if (const char* e = take_colon()) return e;
  m_colon_pending = false;
  return nullptr;
}

Outcome Reader::take_colon_if_pending() {
  if (const char* e = take_pending_colon()) return fail(peek_error(e));
  return {};
}

// Up to the first character of the value to read next: past the pending colon and white space.
[[gnu::always_inline]] inline const char* Reader::to_value_start() {
  if (const char* e = take_pending_colon()) return e;
  skip_white_space();
  return m_index < m_text.size() ? nullptr : kEofValue;
}

// Deserializer::parse_ident for null, true and false.
Outcome Reader::read_literal() {
  Lexed lexed = lex(m_text, m_index);
  if (lexed.code != rapidjson::kParseErrorNone) {
    Located e = literal_error(m_text, lexed.stop);
    return fail(error_at(e.index, e.message));
  }
  m_index = lexed.stop;
  return {};
}

Next Reader::peek() {
  if (m_colon_pending) {
    skip_white_space();
    if (m_index >= m_text.size() || m_text[m_index] != ':') return Next::Other;
    ++m_index;
    m_colon_pending = false;
  }
  skip_white_space();
  if (m_index >= m_text.size()) return Next::End;
  switch (m_text[m_index]) {
    case 'n':
      return Next::Null;
    case 't':
    case 'f':
      return Next::Bool;
    case '"':
      return Next::String;
    case '[':
      return Next::Array;
    case '{':
      return Next::Object;
    default:
      return starts_number(m_text[m_index]) ? Next::Number : Next::Other;
  }
}

// Deserializer::peek_invalid_type: scalars are read whole (their own syntax errors come first)
// and the error stands after them; a bracket is reported before it.
Error Reader::invalid_type_here(std::string_view expected) {
  const char c = m_index < m_text.size() ? m_text[m_index] : '\0';
  std::string found;
  switch (c) {
    case 'n':
    case 't':
    case 'f':
      if (auto ok = read_literal(); !ok) return ok.error();
      found = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
      break;
    case '"': {
      auto s = read_string_token(Strictness::Reading);
      if (!s) return s.error();
      found = found_string(*s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (starts_number(c)) {
        auto number = read_number(false);
        if (!number) return number.error();
        found = number->found();
        break;
      }
      return peek_error("expected value");
  }
  return error(invalid_type(found, expected));
}

Result<bool, Error> Reader::read_bool() {
  if (const char* e = to_value_start()) return fail(peek_error(e));
  const char c = m_text[m_index];
  if (c != 't' && c != 'f') return fail(invalid_type_here("a boolean"));
  if (auto ok = read_literal(); !ok) return fail(ok.error());
  return c == 't';
}

Result<std::string, Error> Reader::read_string() {
  if (const char* e = to_value_start()) return fail(peek_error(e));
  if (m_text[m_index] != '"') return fail(invalid_type_here("a string"));
  return read_string_token(Strictness::Reading);
}

Result<double, Error> Reader::read_f64() {
  if (const char* e = to_value_start()) return fail(peek_error(e));
  const char c = m_text[m_index];
  if (!starts_number(c)) return fail(invalid_type_here("f64"));
  auto number = read_number(false);
  if (!number) return fail(number.error());
  switch (number->kind) {
    case Number::Kind::Unsigned:
      return static_cast<double>(number->u);
    case Number::Kind::Signed:
      return static_cast<double>(number->i);
    case Number::Kind::Float:
      return number->f;
  }
  return 0.0;
}

Result<std::uint64_t, Error> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  auto value = read_integer(expected);
  if (!value) return fail(value.error());
  const Number& number = *value;
  if (number.kind == Number::Kind::Signed || number.u > max)
    return fail(error(invalid_value(number.found(), expected)));
  return number.u;
}

Result<std::int64_t, Error> Reader::read_signed(std::int64_t min, std::int64_t max,
                                                std::string_view expected) {
  auto value = read_integer(expected);
  if (!value) return fail(value.error());
  const Number& number = *value;
  if (number.kind == Number::Kind::Unsigned) {
    if (number.u > static_cast<std::uint64_t>(max))
      return fail(error(invalid_value(number.found(), expected)));
    return static_cast<std::int64_t>(number.u);
  }
  if (number.i < min || number.i > max) return fail(error(invalid_value(number.found(), expected)));
  return number.i;
}

// Deserializer::deserialize_prim_number, with the visitor's refusal of a float: an unsigned or a
// signed number.
Result<Reader::Number, Error> Reader::read_integer(std::string_view expected) {
  if (const char* e = to_value_start()) return fail(peek_error(e));
  const char c = m_text[m_index];
  if (!starts_number(c)) return fail(invalid_type_here(expected));
  auto number = read_number(false);
  if (number && number->kind == Number::Kind::Float)
    return fail(error(invalid_type(number->found(), expected)));
  return number;
}

Result<bool, Error> Reader::read_null() {
  if (auto ok = take_colon_if_pending(); !ok) return fail(ok.error());
  skip_white_space();
  if (m_index >= m_text.size() || m_text[m_index] != 'n') return false;
  if (auto ok = read_literal(); !ok) return fail(ok.error());
  return true;
}

// Deserializer's check_recursion! around the opening bracket: the limit is checked before the
// bracket is consumed, so the error points just past it.
Outcome Reader::enter_container() {
  if (--m_remaining_depth == 0) return fail(peek_error(kRecursion));
  ++m_index;
  return {};
}

// Past the closing bracket, one level up.
void Reader::leave_container() {
  ++m_index;
  ++m_remaining_depth;
}

Outcome Reader::open(char bracket) {
  if (auto ok = enter_container(); !ok) return ok;
  m_frames.push_back(Frame{bracket});
  return {};
}

void Reader::close() {
  leave_container();
  m_frames.pop_back();
}

// Whether the innermost container's closing bracket came next and was consumed; anything else is
// left unread.
Result<bool, Error> Reader::close_if_next(char closing, const char* eof) {
  skip_white_space();
  if (m_index >= m_text.size()) return fail(peek_error(eof));
  if (m_text[m_index] != closing) return false;
  close();
  return true;
}

Result<Reader::Container, Error> Reader::begin_record(std::string_view expected) {
  if (const char* e = to_value_start()) return fail(peek_error(e));
  const char c = m_text[m_index];
  if (c != '[' && c != '{') return fail(invalid_type_here(expected));
  if (auto ok = open(c); !ok) return fail(ok.error());
  return c == '[' ? Container::Array : Container::Object;
}

Outcome Reader::begin(char bracket, std::string_view expected) {
  if (const char* e = to_value_start()) return fail(peek_error(e));
  const char c = m_text[m_index];
  if (c != bracket) return fail(invalid_type_here(expected));
  return open(bracket);
}

Outcome Reader::begin_array(std::string_view expected) {
  return begin('[', expected);
}

Outcome Reader::begin_object(std::string_view expected) {
  return begin('{', expected);
}

// The step to the next member of the innermost object or array, shared by SeqAccess and
// MapAccess: `more` false at the closing bracket (left unread), else true with the separating
// comma consumed and a member's first character next.
[[gnu::always_inline]] inline const char* Reader::to_next_member(char closing, const char* eof,
                                                                 const char* no_separator,
                                                                 bool& more) {
  Frame& frame = m_frames.back();
  skip_white_space();
  if (m_index >= m_text.size()) return eof;
  more = m_text[m_index] != closing;
  if (!more) return nullptr;
  if (m_text[m_index] == ',' && !frame.first) {
    ++m_index;
    skip_white_space();
  } else if (frame.first) {
    frame.first = false;
  } else {
    return no_separator;
  }
  if (m_index >= m_text.size()) return kEofValue;
  if (m_text[m_index] == closing) return kTrailingComma;
  ++frame.count;
  return nullptr;
}

// MapAccess::next_key_seed.
Result<std::optional<std::string>, Error> Reader::next_key() {
  assert(!m_frames.empty() && m_frames.back().kind == '{' && !m_colon_pending);
  bool more = false;
  if (const char* e = to_next_member('}', kEofObject, "expected `,` or `}`", more))
    return fail(peek_error(e));
  if (!more) return std::optional<std::string>();
  if (m_text[m_index] != '"') return fail(peek_error("key must be a string"));
  auto key = read_string_token(Strictness::Reading);
  if (!key) return fail(key.error());
  m_colon_pending = true;
  return std::optional<std::string>(std::move(*key));
}

// SeqAccess::next_element_seed.
Result<bool, Error> Reader::next_element() {
  assert(!m_frames.empty() && m_frames.back().kind == '[');
  bool more = false;
  if (const char* e = to_next_member(']', kEofList, "expected `,` or `]`", more))
    return fail(peek_error(e));
  return more;
}

// Deserializer::end_map.
Outcome Reader::end_object() {
  assert(!m_frames.empty() && m_frames.back().kind == '{');
  auto closed = close_if_next('}', kEofObject);
  if (!closed) return fail(closed.error());
  if (*closed) return {};
  return fail(peek_error(m_text[m_index] == ',' ? kTrailingComma : kTrailingCharacters));
}

// Deserializer::end_seq for text; for a parsed value, the length check of its array visitor.
Outcome Reader::end_array() {
  assert(!m_frames.empty() && m_frames.back().kind == '[');
  auto closed = close_if_next(']', kEofList);
  if (!closed) return fail(closed.error());
  if (*closed) return {};
  if (m_origin == Origin::ParsedValue) {
    for (;;) {
      auto more = next_element();
      if (!more) return fail(more.error());
      if (!*more) break;
      if (auto ok = skip_value(); !ok) return ok;
    }
    return fail(error("invalid length " + std::to_string(m_frames.back().count) +
                      ", expected fewer elements in array"));
  }
  if (m_text[m_index] == ',') {
    ++m_index;
    skip_white_space();
    if (m_index < m_text.size() && m_text[m_index] == ']') return fail(peek_error(kTrailingComma));
  }
  return fail(peek_error(kTrailingCharacters));
}

// A struct visitor's own error is positioned after the deserializer's attempt to end the
// container: white space is skipped and the closing bracket consumed when it is next.
Error Reader::container_error(std::string message) {
  assert(!m_frames.empty());
  const char closing = m_frames.back().kind == '{' ? '}' : ']';
  skip_white_space();
  if (m_index < m_text.size() && m_text[m_index] == closing) close();
  return error(std::move(message));
}

// Deserializer::ignore_value, iterative like the original.
Outcome Reader::skip_value() {
  if (auto ok = take_colon_if_pending(); !ok) return ok;
  const std::size_t n = m_text.size();
  std::vector<char> stack;
  for (;;) {
    skip_white_space();
    if (m_index >= n) return fail(peek_error(kEofValue));
    const char c = m_text[m_index];
    char frame = 0;
    switch (c) {
      case 'n':
      case 't':
      case 'f':
        if (auto ok = read_literal(); !ok) return ok;
        break;
      case '"': {
        auto s = read_string_token(Strictness::Skipping);
        if (!s) return fail(s.error());
        break;
      }
      case '[':
      case '{':
        if (auto ok = enter_container(); !ok) return ok;
        frame = c;
        break;
      default:
        if (starts_number(c)) {
          auto number = read_number(true);
          if (!number) return fail(number.error());
          break;
        }
        return fail(peek_error("expected value"));
    }
    bool accept_comma;
    if (frame != 0) {
      accept_comma = false;
    } else {
      if (stack.empty()) return {};
      frame = stack.back();
      stack.pop_back();
      accept_comma = true;
    }
    for (;;) {
      skip_white_space();
      if (m_index >= n) return fail(peek_error(frame == '[' ? kEofList : kEofObject));
      const char d = m_text[m_index];
      if (d == ',' && accept_comma) {
        ++m_index;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        leave_container();
        if (stack.empty()) return {};
        frame = stack.back();
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      if (accept_comma)
        return fail(peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      break;
    }
    if (frame == '{') {
      skip_white_space();
      if (m_index >= n) return fail(peek_error(kEofObject));
      if (m_text[m_index] != '"') return fail(peek_error("key must be a string"));
      auto key = read_string_token(Strictness::Skipping);
      if (!key) return fail(key.error());
      if (const char* e = take_colon()) return fail(peek_error(e));
    }
    stack.push_back(frame);
  }
}

Result<std::string_view, Error> Reader::read_raw() {
  if (auto ok = take_colon_if_pending(); !ok) return fail(ok.error());
  skip_white_space();
  const std::size_t start = m_index;
  if (auto ok = skip_value(); !ok) return fail(ok.error());
  return m_text.substr(start, m_index - start);
}

// Deserializer::deserialize_any into a value.
Result<Value, Error> Reader::read_value() {
  switch (peek()) {
    case Next::Other:
      if (m_colon_pending) {
        if (auto ok = take_colon_if_pending(); !ok) return fail(ok.error());
      }
      return fail(peek_error("expected value"));
    case Next::End: {
      if (auto ok = take_colon_if_pending(); !ok) return fail(ok.error());
      return fail(peek_error(kEofValue));
    }
    case Next::Null: {
      auto null = read_null();
      if (!null) return fail(null.error());
      return Value();
    }
    case Next::Bool: {
      auto b = read_bool();
      if (!b) return fail(b.error());
      return Value(*b);
    }
    case Next::String: {
      auto s = read_string_token(Strictness::Reading);
      if (!s) return fail(s.error());
      return Value(std::move(*s));
    }
    case Next::Number: {
      auto number = read_number(false);
      if (!number) return fail(number.error());
      switch (number->kind) {
        case Number::Kind::Unsigned:
          return Value(number->u);
        case Number::Kind::Signed:
          return Value(number->i);
        case Number::Kind::Float:
          return Value(number->f);
      }
      return Value();
    }
    case Next::Array: {
      if (auto ok = open('['); !ok) return fail(ok.error());
      Value array = Value::array();
      for (;;) {
        auto more = next_element();
        if (!more) return fail(more.error());
        if (!*more) break;
        auto item = read_value();
        if (!item) return fail(item.error());
        array.push_back(std::move(*item));
      }
      if (auto ok = end_array(); !ok) return fail(ok.error());
      return array;
    }
    case Next::Object: {
      if (auto ok = open('{'); !ok) return fail(ok.error());
      Value object = Value::object();
      for (;;) {
        auto key = next_key();
        if (!key) return fail(key.error());
        if (!*key) break;
        auto item = read_value();
        if (!item) return fail(item.error());
        object.set(std::move(**key), std::move(*item));
      }
      if (auto ok = end_object(); !ok) return fail(ok.error());
      return object;
    }
  }
  return Value();
}

// Deserializer::end after the top-level value.
Outcome Reader::finish() {
  skip_white_space();
  if (m_index < m_text.size()) return fail(peek_error(kTrailingCharacters));
  return {};
}

}  // namespace vimo::json
