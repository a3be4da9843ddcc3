#include "shell/commands/shell_open.h"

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

// A header name of a mail address as the mail program reads it: percent escapes decoded, ASCII
// letters in lower case.
std::string header_name(std::string_view field) {
  std::string name;
  for (std::size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    unsigned escaped = 0;
    if (c == '%' && i + 2 < field.size() &&
        std::from_chars(field.data() + i + 1, field.data() + i + 3, escaped, 16).ptr ==
            field.data() + i + 3) {
      c = static_cast<char>(escaped);
      i += 2;
    }
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

// Several mail programs attach the file an "attach" or "attachment" header names, so a page
// could have the user mail away any file they can read. Those headers go; the rest of the
// address stays exactly as parsed.
std::string without_attachments(const url::Url& url) {
  const std::string_view href = url.href();
  const std::string_view search = url.search();
  const std::string_view hash = url.hash();
  if (search.empty()) return std::string(href);
  std::string kept;
  std::string_view query = url.query();
  while (true) {
    const std::size_t end = query.find('&');
    const std::string_view field = query.substr(0, end);
    const std::string name = header_name(field.substr(0, field.find('=')));
    if (name != "attach" && name != "attachment") {
      kept += kept.empty() ? "?" : "&";
      kept += field;
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::string(href.substr(0, href.size() - search.size() - hash.size())) + kept +
         std::string(hash);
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

void open(App& app, bridge::Call& call, const OpenArgs& args) {
  // Naming the program would let a page start any program installed.
  if (args.with) {
    return call.responder.reject("Refusing to open " + bridge::quoted_prefix(args.path) + " with " +
                                 bridge::quoted_prefix(*args.with) +
                                 ": only the default handler is used");
  }
  auto address = openable_address(args.path);
  if (!address) return call.responder.reject(address.error());
  if (Status opened = app.desktop().open_url(*address); !opened) {
    return call.responder.reject("Failed to open " + bridge::quoted_prefix(*address) + ": " +
                                 opened.error());
  }
  call.responder.resolve("null");
}

}  // namespace

std::vector<bridge::Command> shell_open_commands(App& app) {
  std::vector<bridge::Command> commands;
  commands.push_back(bridge::command<OpenArgs>(
      std::string(kShellOpenCommand), bridge::RunsOn::Caller, open_args(),
      [&app](bridge::Call& call, OpenArgs& args) { open(app, call, args); }));
  return commands;
}

}  // namespace vimo::shell
