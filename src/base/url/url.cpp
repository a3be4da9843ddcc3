/*
 * Parses URL text, with or without a base, into one normalized string and the offsets of its
 * parts. Url::parse hands over to Parser::run, which cleans the input and starts a state machine
 * that collects the components in separate strings; build then joins them and notes where they
 * begin and end. The getters return views into that string, so these hold no longer than the Url
 * they come from. The parser object is reused within a thread and must be reset before each URL.
 * Origins are derived afterwards from the finished parts.
 */
#include "base/url/url.h"

#include <array>
#include <atomic>

#include "base/text/utf8.h"
#include "base/url/internal.h"

namespace vimo::url {

namespace {

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> port;
};

constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

// Compares exactly, so the scheme must already be lowercase. Null means not special; otherwise the
// pointer is into the static table.
const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

}  // namespace

// Where runs of ordinary bytes end in the authority, host and path states.
constexpr internal::ByteSet kAuthorityStops = internal::ByteSet{}.with("@/?#");
// Brackets stop a run because a ':' ends the host only outside them, so the Host state has to see
// each one.
constexpr internal::ByteSet kHostStops = internal::ByteSet{}.with(":/?#[]");
constexpr internal::ByteSet kPathStops = internal::ByteSet{}.with("/?#");

// The basic URL parser (without state override, which only the URL API's setters need). It works
// on UTF-8 bytes: every delimiter is ASCII and every non-ASCII byte is percent-encoded in each
// component, so the result equals parsing code points.
class Parser {
 public:
  static Result<Url> run(std::string_view raw, const Url* base);

 private:
  // A state that does not want the current byte steps m_p back by one, and the loop's increment
  // brings the same byte to the next state.
  enum class State : std::uint8_t {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  Parser() = default;
  void reset(std::string_view input, const Url* base);
  void release_large_buffers();
  Result<Url> parse();
  Url build() const;

  // Gives -1 at the end of input, which no byte equals, so a state can look ahead freely and
  // finish its component when it sees -1.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < m_input.size()
               ? static_cast<unsigned char>(m_input[static_cast<std::size_t>(i)])
               : -1;
  }
  bool is_file() const { return m_scheme == "file"; }
  bool base_is_file() const { return m_base && m_base->scheme() == "file"; }
  // Whether the byte after the current one is `next`.
  bool next_is(char next) const { return at(m_p + 1) == static_cast<unsigned char>(next); }
  // The end of the authority, the host, the port or a path segment. Forced inline: src/ is built
  // with -Os, which would otherwise call it for every delimiter.
  [[gnu::always_inline]] bool at_component_end(int c) const {
    return c == -1 || c == '/' || c == '?' || c == '#' || (m_special && c == '\\');
  }
  bool starts_with_drive_letter_here() const;
  // The input from the current position up to `end`, which becomes the last position consumed.
  std::string_view take_until(std::size_t end) {
    const auto begin = static_cast<std::size_t>(m_p);
    // The parse loop's ++m_p then lands on `end`, so the stopping byte is the next one a state
    // sees.
    m_p = static_cast<std::ptrdiff_t>(end) - 1;
    return m_input.substr(begin, end - begin);
  }
  // The next position after the current one (an ordinary byte) holding a byte in `stops`, or "\\"
  // in a special URL.
  std::size_t find_stop(const internal::ByteSet& stops) const {
    // The current byte is skipped unchecked: the caller has already handled the delimiters, and a
    // run of at least one byte makes sure the loop advances.
    std::size_t i = static_cast<std::size_t>(m_p) + 1;
    while (i < m_input.size()) {
      const char c = m_input[i];
      if (stops.contains(static_cast<unsigned char>(c)) || (m_special && c == '\\')) break;
      ++i;
    }
    return i;
  }
  std::string_view take_run(const internal::ByteSet& stops) { return take_until(find_stop(stops)); }
  std::size_t path_segments() const {
    std::size_t n = 0;
    for (char c : m_path)
      n += c == '/';
    return n;
  }
  void shorten_path();
  // An empty segment adds a slash alone, which is how a path gets its trailing slash.
  void append_segment(std::string_view segment) {
    m_path += '/';
    m_path += segment;
  }
  void copy_base_scheme() {
    m_scheme = m_base->scheme();
    m_special = m_base->is_special();
  }
  void copy_base_hostname() {
    m_host_kind = m_base->host_kind();
    m_host = m_base->hostname();
  }
  void copy_base_host();
  void copy_base_path() { m_path = m_base->pathname(); }
  void copy_base_query() {
    m_has_query = m_base->has_query();
    m_query = m_base->query();
  }
  bool take_base_path_and_query(int c, State& state);
  bool starts_query_or_fragment(int c, State& state);
  Result<void> parse_host_from_buffer();

  // Views the caller's text or the cleaned copy in run, and is valid only while run is active.
  std::string_view m_input;
  // Not owned; null when there is no base, so the states that copy from it are reached only when
  // it is set.
  const Url* m_base = nullptr;
  std::ptrdiff_t m_p = 0;
  // Shared by the states for text not yet assigned to a component: scheme, credentials, host, port
  // digits or path segment. A state must leave it empty for the next, except that FileHost passes
  // a drive letter on to Path in it.
  std::string m_buffer;

  std::string m_scheme;
  bool m_special = false;
  std::string m_username;
  std::string m_password;
  // None and Empty differ in the output: only None leaves out the "//".
  HostKind m_host_kind = HostKind::None;
  std::string m_host;
  std::optional<std::uint16_t> m_port;
  std::string m_path;  // "/seg/seg" for a list path, the text itself for an opaque path
  bool m_opaque_path = false;
  // Needed beside the text because "p?" and "p" are different URLs with the same empty query.
  bool m_has_query = false;
  std::string m_query;
  bool m_has_fragment = false;
  std::string m_fragment;
};

namespace {

using internal::append_encoded;
using internal::ascii_lower;
using internal::is_ascii_alpha;
using internal::is_ascii_digit;

bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}
bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// Accepts "C|" as well as "C:"; the Path state turns the first into the second.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Only `a` is lowercased, so `b` must be lowercase already.
bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != b[i]) return false;
  }
  return true;
}
bool is_single_dot(std::string_view s) {
  return s == "." || equals_ci(s, "%2e");
}
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ci(s, ".%2e") || equals_ci(s, "%2e.") || equals_ci(s, "%2e%2e");
}

// Expects a path that starts with a slash: in "/C:/x" the next slash is at 3, so two bytes from 1
// are taken, "C:".
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  const std::size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

}  // namespace

Result<Url> Parser::run(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere. Bytes that
  // are not UTF-8 become U+FFFD as they would in a decoded string.
  while (!raw.empty() && is_c0_or_space(raw.front()))
    raw.remove_prefix(1);
  while (!raw.empty() && is_c0_or_space(raw.back()))
    raw.remove_suffix(1);
  // One pass that notes whether the input holds tabs or newlines (bit 1) or non-ASCII (bit 2).
  static constexpr auto kClass = [] {
    std::array<std::uint8_t, 256> table{};
    table['\t'] = table['\n'] = table['\r'] = 1;
    for (unsigned c = 0x80; c < 256; ++c)
      table[c] = 2;
    return table;
  }();
  std::uint8_t seen = 0;
  for (char c : raw)
    seen |= kClass[static_cast<unsigned char>(c)];
  const bool has_tab_or_newline = seen & 1;
  const bool has_non_ascii = seen & 2;
  std::string cleaned;
  // Tabs go before the UTF-8 check, since removing one can join the bytes of a sequence it had
  // split.
  if (has_tab_or_newline) {
    cleaned.reserve(raw.size());
    for (char c : raw) {
      if (!is_tab_or_newline(c)) cleaned += c;
    }
    raw = cleaned;
  }
  if (has_non_ascii && !text::is_valid_utf8(raw)) {
    // `raw` may still view the old `cleaned`; the repaired text is a separate string by the time
    // the assignment replaces it.
    cleaned = text::repair_utf8(raw);
    raw = cleaned;
  }
  // A byte can grow to three when percent-encoded, so a quarter of the offset range is as much as
  // is let in; the total is checked again at the end.
  if (raw.size() >= Url::kNone / 4) return fail(std::string("URL too long"));
  // One parser per thread keeps its buffers' capacity from URL to URL, so parsing does not
  // allocate beyond the result.
  thread_local Parser parser;
  parser.reset(raw, base);
  auto result = parser.parse();
  parser.release_large_buffers();
  return result;
}

// The parser still holds the last URL, complete or broken off by an error. A field added to the
// class must be cleared here too, or its value leaks into the next URL. clear() keeps the capacity
// that the reuse is meant to save.
void Parser::reset(std::string_view input, const Url* base) {
  m_input = input;
  m_base = base;
  m_p = 0;
  m_buffer.clear();
  m_scheme.clear();
  m_special = false;
  m_username.clear();
  m_password.clear();
  m_host_kind = HostKind::None;
  m_host.clear();
  m_port.reset();
  m_path.clear();
  m_opaque_path = false;
  m_has_query = false;
  m_query.clear();
  m_has_fragment = false;
  m_fragment.clear();
}

void Parser::release_large_buffers() {
  // A huge data: URL should not pin its size in every thread that once parsed one.
  constexpr std::size_t kKeep = std::size_t{64} * 1024;
  for (std::string* s :
       {&m_buffer, &m_scheme, &m_username, &m_password, &m_host, &m_path, &m_query, &m_fragment}) {
    // Swapping with an empty string gives the memory back, which clear() would not.
    if (s->capacity() > kKeep) std::string().swap(*s);
  }
}

// Drops the last segment with its slash: "/a/b" becomes "/a", and "/a" becomes empty. In a file
// URL a lone drive letter stays, so ".." cannot climb out of "/C:".
void Parser::shorten_path() {
  if (is_file() && path_segments() == 1 &&
      is_normalized_windows_drive_letter(first_segment(m_path))) {
    return;
  }
  if (!m_path.empty()) m_path.resize(m_path.rfind('/'));
}

bool Parser::starts_with_drive_letter_here() const {
  return starts_with_windows_drive_letter(m_input.substr(static_cast<std::size_t>(m_p)));
}

void Parser::copy_base_host() {
  m_username = m_base->username();
  m_password = m_base->password();
  copy_base_hostname();
  m_port = m_base->port_number();
}

// "?" starts an empty query, "#" a fragment; whether `c` was one of them.
bool Parser::starts_query_or_fragment(int c, State& state) {
  if (c == '?') {
    m_has_query = true;
    // Drops the query that may have been copied from the base; with "#" that query stays.
    m_query.clear();
    state = State::Query;
  } else if (c == '#') {
    m_has_fragment = true;
    state = State::Fragment;
  } else {
    return false;
  }
  return true;
}

// The relative and file states without a slash: the input keeps the base's path and query unless
// it starts its own query, fragment or path. Whether a path follows (the query is then dropped).
bool Parser::take_base_path_and_query(int c, State& state) {
  copy_base_path();
  copy_base_query();
  if (starts_query_or_fragment(c, state) || c == -1) return false;
  m_has_query = false;
  m_query.clear();
  return true;
}

// The buffer as the host; the buffer is consumed.
Result<void> Parser::parse_host_from_buffer() {
  m_host.clear();
  auto kind = internal::parse_host(m_buffer, !m_special, m_host);
  if (!kind) return fail(std::move(kind.error()));
  m_host_kind = *kind;
  m_buffer.clear();
  return {};
}

Result<Url> Parser::parse() {
  const auto bad = [](const char* why) { return fail(std::string(why)); };
  State state = State::SchemeStart;
  std::string& buffer = m_buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const auto size = static_cast<std::ptrdiff_t>(m_input.size());

  // Runs one position past the last byte, so that the current state sees -1 and can finish. A
  // state that steps back there makes m_p size - 1, which the test at the bottom lets through, and
  // the next state gets its own look at the end.
  for (m_p = 0;; ++m_p) {
    const int c = at(m_p);
    switch (state) {
      case State::SchemeStart:
        if (c != -1 && is_ascii_alpha(static_cast<char>(c))) {
          buffer += ascii_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --m_p;
        }
        break;

      case State::Scheme:
        if (c != -1 &&
            (internal::is_ascii_alnum(static_cast<char>(c)) || c == '+' || c == '-' || c == '.')) {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          m_scheme.swap(buffer);
          buffer.clear();
          m_special = is_special_scheme(m_scheme);
          if (is_file()) {
            state = State::File;
          } else if (m_special && m_base && m_base->scheme() == m_scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (m_special) {
            state = State::SpecialAuthoritySlashes;
          } else if (next_is('/')) {
            state = State::PathOrAuthority;
            ++m_p;
          } else {
            m_opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // No colon came, so this was no scheme. The loop's increment takes m_p to 0 and NoScheme
          // reads the text from its start.
          m_p = -1;
        }
        break;

      case State::NoScheme:
        // A base with an opaque path has no segments to resolve against, so only a fragment can be
        // added to it.
        if (!m_base || (m_base->has_opaque_path() && c != '#')) {
          return bad("relative URL without a base");
        }
        if (m_base->has_opaque_path()) {
          copy_base_scheme();
          m_opaque_path = true;
          copy_base_path();
          copy_base_query();
          m_has_fragment = true;
          state = State::Fragment;
        } else {
          state = base_is_file() ? State::File : State::Relative;
          --m_p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && next_is('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++m_p;
        } else {
          state = State::Relative;
          --m_p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --m_p;
        }
        break;

      case State::Relative:
        // Has to come before the next test, which asks m_special whether a backslash counts as a
        // slash.
        copy_base_scheme();
        if (c == '/' || (m_special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_base_host();
          if (take_base_path_and_query(c, state)) {
            // The base's last segment gives way to the new text: "c" against "/a/b" starts from
            // "/a" and ends as "/a/c".
            shorten_path();
            state = State::Path;
            --m_p;
          }
        }
        break;

      case State::RelativeSlash:
        if (m_special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_base_host();
          state = State::Path;
          --m_p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && next_is('/')) {
          ++m_p;
        } else {
          --m_p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --m_p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // Only the last "@" ends the credentials, so an earlier one belongs to them and is put
          // back escaped: "a@b@h" gives the username "a%40b" and the host "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // The first colon separates the password; later ones are data and come out as "%3A".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(b, internal::kUserinfoSet,
                           password_token_seen ? m_password : m_username);
          }
          buffer.clear();
        } else if (at_component_end(c)) {
          if (at_sign_seen && buffer.empty()) return bad("credentials without a host");
          // Goes back to the first byte after the last "@", or after the slashes, since the Host
          // state reads the same text again with its own rules. The extra 1 is undone by the
          // loop's increment.
          m_p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += take_run(kAuthorityStops);
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return bad("port without a host");
          if (auto r = parse_host_from_buffer(); !r) return fail(std::move(r.error()));
          state = State::Port;
        } else if (at_component_end(c)) {
          --m_p;
          if (m_special && buffer.empty()) return bad("missing host");
          if (auto r = parse_host_from_buffer(); !r) return fail(std::move(r.error()));
          state = State::PathStart;
        } else if (c == '[' || c == ']') {
          inside_brackets = c == '[';
          buffer += static_cast<char>(c);
        } else {
          buffer += take_run(kHostStops);
        }
        break;

      case State::Port:
        if (c != -1 && is_ascii_digit(static_cast<char>(c))) {
          buffer += static_cast<char>(c);
        } else if (at_component_end(c)) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested at each digit, so a long run of digits cannot overflow.
              if (port > 65535) return bad("port out of range");
            }
            if (default_port(m_scheme) == port) {
              m_port.reset();
            } else {
              m_port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --m_p;
        } else {
          return bad("invalid port");
        }
        break;

      case State::File:
        // Set again because this state is also reached from a relative URL with a file base, where
        // no scheme was read.
        m_scheme = "file";
        m_special = true;
        m_host_kind = HostKind::Empty;
        m_host.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_is_file()) {
          copy_base_hostname();
          if (take_base_path_and_query(c, state)) {
            if (!starts_with_drive_letter_here()) {
              shorten_path();
            } else {
              m_path.clear();
            }
            state = State::Path;
            --m_p;
          }
        } else {
          state = State::Path;
          --m_p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_is_file()) {
            copy_base_hostname();
            const std::string_view base_first = first_segment(m_base->pathname());
            if (!starts_with_drive_letter_here() &&
                is_normalized_windows_drive_letter(base_first)) {
              append_segment(base_first);
            }
          }
          state = State::Path;
          --m_p;
        }
        break;

      case State::FileHost:
        if (at_component_end(c)) {
          --m_p;
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/x" names a drive, not a host: the buffer becomes the first segment.
            state = State::Path;
          } else if (buffer.empty()) {
            m_host_kind = HostKind::Empty;
            m_host.clear();
            state = State::PathStart;
          } else {
            if (auto r = parse_host_from_buffer(); !r) return fail(std::move(r.error()));
            if (m_host == "localhost") {
              m_host_kind = HostKind::Empty;
              m_host.clear();
            }
            state = State::PathStart;
          }
        } else {
          // A ':' has no port meaning here; outside brackets parse_host refuses it.
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (m_special) {
          // A special URL has at least "/" as its path, so even at the end of input the Path state
          // runs and appends an empty segment. Other URLs may end without a path.
          state = State::Path;
          if (c != '/' && c != '\\') --m_p;
        } else if (!starts_query_or_fragment(c, state) && c != -1) {
          state = State::Path;
          if (c != '/') --m_p;
        }
        break;

      case State::Path:
        if (at_component_end(c)) {
          const bool slash = c == '/' || (m_special && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path();
            // Without a slash after them, dots leave a directory: "/a/b/.." becomes "/a/". With
            // one, the next segment brings its own slash.
            if (!slash) append_segment("");
          } else if (is_single_dot(buffer)) {
            if (!slash) append_segment("");
          } else {
            if (is_file() && m_path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            append_segment(buffer);
          }
          buffer.clear();
          starts_query_or_fragment(c, state);
        } else {
          // "%" is not in the path set, so "%2e" reaches the dot tests unchanged.
          append_encoded(take_run(kPathStops), internal::kPathSet, buffer);
        }
        break;

      case State::OpaquePath:
        if (starts_query_or_fragment(c, state) || c == -1) break;
        if (c == ' ') {
          // A space just before "?" or "#" is encoded so the path does not end in a space.
          if (next_is('?') || next_is('#')) {
            m_path += "%20";
          } else {
            m_path += ' ';
          }
        } else {
          append_encoded(static_cast<char>(c), internal::kC0ControlSet, m_path);
        }
        break;

      case State::Query:
        if (c == '#') {
          m_has_fragment = true;
          state = State::Fragment;
        } else if (c != -1) {
          // Only "#" ends a query, so the text up to it is taken in one go.
          const std::size_t hash = m_input.find('#', static_cast<std::size_t>(m_p));
          const std::size_t end = hash == std::string_view::npos ? m_input.size() : hash;
          append_encoded(take_until(end),
                         m_special ? internal::kSpecialQuerySet : internal::kQuerySet, m_query);
        }
        break;

      case State::Fragment:
        if (c != -1) {
          append_encoded(take_until(m_input.size()), internal::kFragmentSet, m_fragment);
        }
        break;
    }
    if (m_p >= size) break;
  }
  // Offsets are 32-bit; percent-encoding can triple the input, so check the final size.
  const std::size_t total = m_scheme.size() + m_username.size() + m_password.size() +
                            m_host.size() + m_path.size() + m_query.size() + m_fragment.size() + 16;
  if (total >= Url::kNone) return bad("URL too long");
  return build();
}

Url Parser::build() const {
  Url url;
  std::string& h = url.m_href;
  h.reserve(m_scheme.size() + m_username.size() + m_password.size() + m_host.size() +
            m_path.size() + m_query.size() + m_fragment.size() + 16);
  h += m_scheme;
  url.m_scheme_end = static_cast<std::uint32_t>(h.size());
  h += ':';
  const auto here = [&h] { return static_cast<std::uint32_t>(h.size()); };
  if (m_host_kind != HostKind::None) {
    h += "//";
    url.m_username_begin = here();
    h += m_username;
    // Equal offsets make the password an empty slice unless the next lines move them.
    url.m_username_end = url.m_password_begin = url.m_password_end = here();
    if (!m_password.empty()) {
      h += ':';
      url.m_password_begin = here();
      h += m_password;
      url.m_password_end = here();
    }
    if (!m_username.empty() || !m_password.empty()) h += '@';
    url.m_host_begin = here();
    h += m_host;
    url.m_host_end = url.m_port_begin = url.m_port_end = here();
    if (m_port) {
      h += ':';
      url.m_port_begin = here();
      h += std::to_string(*m_port);
      url.m_port_end = here();
    }
  } else {
    url.m_username_begin = url.m_username_end = url.m_password_begin = url.m_password_end =
        url.m_host_begin = url.m_host_end = url.m_port_begin = url.m_port_end = here();
    // Without a host, a path starting with an empty segment would read back as "//host".
    if (!m_opaque_path && m_path.size() > 1 && m_path[0] == '/' && m_path[1] == '/') h += "/.";
  }
  // Taken after the "/." so that pathname() leaves it out: "sc:/.//x" has the path "//x".
  url.m_path_begin = here();
  h += m_path;
  url.m_path_end = here();
  if (m_has_query) {
    // Points at the "?" itself, which search() keeps and query() skips.
    url.m_query_begin = here();
    h += '?';
    h += m_query;
  }
  if (m_has_fragment) {
    url.m_fragment_begin = here();
    h += '#';
    h += m_fragment;
  }
  url.m_port = m_port;
  url.m_host_kind = m_host_kind;
  url.m_special = m_special;
  url.m_opaque_path = m_opaque_path;
  return url;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  const auto* s = find_special(scheme);
  return s ? s->port : std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return find_special(scheme) != nullptr;
}

Origin Origin::make_opaque() {
  // Real cross-thread state: addresses are parsed on workers and on the main thread alike.
  static std::atomic<std::uint64_t> next_id{1};
  Origin o;
  // Each call takes a new number, so two opaque origins made separately have different ids.
  // Relaxed order is enough, as only uniqueness matters.
  o.m_opaque_id = next_id.fetch_add(1, std::memory_order_relaxed);
  return o;
}

Origin Origin::make_tuple(std::string scheme, std::string host, std::optional<std::uint16_t> port) {
  Origin o;
  o.m_scheme = std::move(scheme);
  o.m_host = std::move(host);
  o.m_port = port;
  return o;
}

std::string Origin::serialize() const {
  if (is_opaque()) return "null";
  std::string out = m_scheme;
  out += "://";
  out += m_host;
  if (m_port) {
    out += ':';
    out += std::to_string(*m_port);
  }
  return out;
}

std::string_view Url::protocol() const {
  return slice(0, m_scheme_end + 1);
}
std::string_view Url::scheme() const {
  return slice(0, m_scheme_end);
}

std::string_view Url::username() const {
  return slice(m_username_begin, m_username_end);
}
std::string_view Url::password() const {
  return slice(m_password_begin, m_password_end);
}
std::string_view Url::hostname() const {
  return slice(m_host_begin, m_host_end);
}
std::string_view Url::host() const {
  // Covers the ":" as well when there is a port; without one m_port_end is the host's end and the
  // result equals hostname().
  return slice(m_host_begin, m_port_end);
}
std::string_view Url::port() const {
  return slice(m_port_begin, m_port_end);
}
std::string_view Url::pathname() const {
  return slice(m_path_begin, m_path_end);
}

std::string_view Url::query() const {
  if (m_query_begin == kNone) return {};
  return slice(m_query_begin + 1, query_end());
}
std::string_view Url::fragment() const {
  if (m_fragment_begin == kNone) return {};
  return std::string_view(m_href).substr(m_fragment_begin + 1);
}

std::string_view Url::search() const {
  // A length of 1 is a bare "?", reported as empty although the URL text keeps it.
  if (m_query_begin == kNone || query_end() - m_query_begin == 1) return {};
  return slice(m_query_begin, query_end());
}
std::string_view Url::hash() const {
  if (m_fragment_begin == kNone || m_fragment_begin + 1 == m_href.size()) return {};
  return std::string_view(m_href).substr(m_fragment_begin);
}

std::optional<std::uint16_t> Url::effective_port() const {
  return m_port ? m_port : default_port(scheme());
}

std::string_view Url::serialize(FragmentMode mode) const {
  if (mode == FragmentMode::Exclude && m_fragment_begin != kNone) {
    // The fragment comes last in the text, so cutting at its start is enough.
    return std::string_view(m_href).substr(0, m_fragment_begin);
  }
  return m_href;
}

Origin Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    // A blob URL's origin is that of the URL in its path, when that is an http(s) URL.
    auto inner = Url::parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
      // The inner scheme is not "blob", so this goes one level deep at most.
      return inner->origin();
    }
    // A new opaque origin on each call, even for the same URL.
    return Origin::make_opaque();
  }
  if (m_special && s != "file") {
    return Origin::make_tuple(std::string(s), std::string(hostname()), m_port);
  }
  return Origin::make_opaque();
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  return Parser::run(input, base);
}

}  // namespace vimo::url
