#include "shell/commands/shell_open.h"

#include <array>

#include "base/url/url.h"
#include "shell/bridge/arguments.h"

namespace vimo::shell {

Result<std::string> openable_address(std::string_view path) {
  auto url = url::Url::parse(path);
  if (!url) return fail("Refusing to open " + std::string(path) + ": not an absolute address");
  constexpr std::array<std::string_view, 4> kSchemes = {"http", "https", "mailto", "tel"};
  for (std::string_view scheme : kSchemes) {
    // The handler gets the parser's serialization, so it reads the address the check read.
    if (url->scheme() == scheme) return std::string(url->href());
  }
  return fail("Refusing to open " + std::string(path) +
              ": only http, https, mailto and tel addresses are opened");
}

bool dispatch_shell_open(App& app, bridge::Call& call) {
  if (call.command != kShellOpenCommand) return false;
  bridge::Arguments args(call.command, call.args);
  auto path = args.string("path");
  if (!path) {
    call.responder.reject(path.error());
    return true;
  }
  auto with = args.optional_string("with");
  if (!with) {
    call.responder.reject(with.error());
    return true;
  }
  // Naming the program would let a page start any program installed.
  if (*with) {
    call.responder.reject("Refusing to open " + *path + " with " + **with +
                          ": only the default handler is used");
    return true;
  }
  auto address = openable_address(*path);
  if (!address) {
    call.responder.reject(address.error());
    return true;
  }
  if (Status opened = app.desktop().open_url(*address); !opened) {
    call.responder.reject("Failed to open " + *address + ": " + opened.error());
    return true;
  }
  call.responder.resolve("null");
  return true;
}

}  // namespace vimo::shell
