#include "shell/commands/shell_open.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>

#include "base/json/record.h"
#include "base/url/url.h"
#include "shell/bridge/arguments.h"

namespace vimo::shell {
namespace {

// Decodes every percent escape of `text` whose two digits are hexadecimal; the rest stays.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned escaped = 0;
    if (text[i] == '%' && i + 3 <= text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, escaped, 16).ptr ==
            text.data() + i + 3) {
      out += static_cast<char>(escaped);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_word(std::string_view text, std::string_view lower_case_word) {
  return std::equal(
      text.begin(), text.end(), lower_case_word.begin(), lower_case_word.end(),
      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool is_attachment_word(std::string_view word) {
  // Mail programs trim white space around a header name ("+" is a space in form encoding).
  const auto blank = [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '+' || c == '\x7f';
  };
  while (!word.empty() && blank(word.front()))
    word.remove_prefix(1);
  while (!word.empty() && blank(word.back()))
    word.remove_suffix(1);
  return is_word(word, "attach") || is_word(word, "attachment");
}

// Whether a header of a mail address could name a file to attach. Mail programs differ in what
// they decode before they compare: some decode escapes (more than once, for all we know), some
// drop an "amp;" left by an HTML "&amp;", some split on ";" too. The name counts as an
// attachment when, decoded until nothing changes, any of its words between "&", ";", "=" and NUL
// (where programs written in C stop reading) is "attach" or "attachment" in any case.
bool names_attachment(std::string_view name) {
  std::string decoded(name);
  for (std::string next = percent_decoded(decoded); next != decoded; next = percent_decoded(next))
    decoded = next;
  std::string_view rest = decoded;
  while (true) {
    const std::size_t end = rest.find_first_of(std::string_view("&;=\0", 4));
    if (is_attachment_word(rest.substr(0, end))) return true;
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
}

// Several mail programs attach the file an "attach" or "attachment" header names, so a page
// could have the user mail away any file they can read. Those headers go, in whatever disguise:
// fields are split on "&" and on ";" (both are in use), and the fragment goes too, since a
// program that does not know it reads it as part of the last header. What stays is kept as
// parsed, with the separator that came before it.
std::string without_attachments(const url::Url& url) {
  const std::string_view href = url.href();
  const std::string_view search = url.search();
  const std::string_view hash = url.hash();
  const std::string_view base = href.substr(0, href.size() - search.size() - hash.size());
  if (search.empty()) return std::string(base);
  std::string kept;
  const std::string_view query = url.query();
  std::size_t begin = 0;
  while (true) {
    std::size_t end = query.find_first_of("&;", begin);
    // An "&amp;" that a page copied from HTML separates nothing: "amp;" belongs to the name after
    // it, which is how the programs that strip it read the field.
    if (end != std::string_view::npos && query[end] == ';' && end - begin == 3 &&
        is_word(query.substr(begin, 3), "amp")) {
      end = query.find_first_of("&;", end + 1);
    }
    const std::string_view field = query.substr(begin, end - begin);
    if (!names_attachment(field.substr(0, field.find('=')))) {
      kept += kept.empty() ? '?' : query[begin - 1];
      kept += field;
    }
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return std::string(base) + kept;
}

}  // namespace

Result<std::string> openable_address(std::string_view path) {
  auto url = url::Url::parse(path);
  if (!url) {
    return fail("Refusing to open " + bridge::quoted_prefix(path) + ": not an absolute address");
  }
  constexpr std::array<std::string_view, 4> kSchemes = {"http", "https", "mailto", "tel"};
  for (std::string_view scheme : kSchemes) {
    // The handler gets the parser's serialization, so it reads the address the check read.
    if (url->scheme() != scheme) continue;
    if (scheme == "mailto") return without_attachments(*url);
    return std::string(url->href());
  }
  return fail("Refusing to open " + bridge::quoted_prefix(path) +
              ": only http, https, mailto and tel addresses are opened");
}

namespace {

struct OpenArgs {
  std::string path;
  std::optional<std::string> with;
};

const json::RecordType<OpenArgs>& open_args() {
  static const auto type = json::RecordType<OpenArgs>("OpenArgs")
                               .field("path", &OpenArgs::path)
                               .field("with", &OpenArgs::with);
  return type;
}

void open(Desktop& desktop, bridge::Call& call, const OpenArgs& args) {
  // Naming the program would let a page start any program installed.
  if (args.with) {
    return call.responder.reject("Refusing to open " + bridge::quoted_prefix(args.path) + " with " +
                                 bridge::quoted_prefix(*args.with) +
                                 ": only the default handler is used");
  }
  auto address = openable_address(args.path);
  if (!address) return call.responder.reject(address.error());
  if (Status opened = desktop.open_url(*address); !opened) {
    return call.responder.reject("Failed to open " + bridge::quoted_prefix(*address) + ": " +
                                 opened.error());
  }
  call.responder.resolve("null");
}

}  // namespace

std::vector<bridge::Command> shell_open_commands(Desktop& desktop) {
  std::vector<bridge::Command> commands;
  commands.push_back(bridge::command<OpenArgs>(
      std::string(kShellOpenCommand), bridge::RunsOn::Caller, open_args(),
      [&desktop](bridge::Call& call, OpenArgs& args) { open(desktop, call, args); }));
  return commands;
}

}  // namespace vimo::shell
