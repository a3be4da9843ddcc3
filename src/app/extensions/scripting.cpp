// scripting.* and the injection that tabs.executeScript, insertCSS and removeCSS share: answers of
// the tab model (tab_model.h).
#include <algorithm>
#include <utility>

#include "app/extensions/api_args.h"
#include "app/extensions/host.h"
#include "app/extensions/tab_helpers.h"
#include "app/extensions/tab_model.h"
#include "base/json/record.h"
#include "base/url/url.h"
#include "base/webext/match_pattern.h"

namespace vimo::extensions {

namespace {

using json::Value;
using tab_helpers::no_tab;

}  // namespace

// Checks the target, the tab, the frames and then the source, replying at the first failure, so
// `inject` is reached only with exactly one kind of source. `reply` is a reference that `inject`
// may move from, so nothing here may use it after that call.
void TabModel::scripting(const shell::HostedExtension& extension,
                         shell::ExtensionScriptSpec::Action action, const Value& args,
                         shell::ExtensionReply& reply) {
  const Value* injection = arg_at(args, 0);
  const Value* where = member(injection, "target");
  if (!where || where->kind() != Value::Kind::Object) {
    return reply(error_reply("The injection names no target"));
  }
  auto id = integer_of(member(where, "tabId"));
  if (!id) return reply(error_reply("The injection's target names no tabId"));
  Tab* tab = find(*id);
  if (!tab) return reply(error_reply(no_tab(*id)));
  shell::ExtensionScriptSpec spec;
  spec.action = action;
  spec.all_frames = flag(where, "allFrames").value_or(false);
  if (const Value* frames = member(where, "frameIds")) {
    if (frames->kind() != Value::Kind::Array) return reply(error_reply(kInvalid));
    // Tested as soon as frameIds is present, even when its list is empty.
    if (spec.all_frames) {
      return reply(error_reply("Cannot specify both 'allFrames' and 'frameIds'."));
    }
    for (const Value& item : frames->items()) {
      auto number = integer_of(&item);
      // A negative number has to be refused before the cast below: -1 would turn into
      // 18446744073709551615 as an unsigned frame number.
      if (!number || *number < 0) return reply(error_reply(kInvalid));
      spec.frames.push_back(static_cast<std::uint64_t>(*number));
    }
  }
  // Every action other than RunScript is handled as a style sheet, which decides the field read,
  // the error text and the answer.
  const bool css = action != shell::ExtensionScriptSpec::Action::RunScript;
  // The page's script hands a function over as its source text, called with its arguments.
  auto code = text(injection, css ? "css" : "code");
  std::vector<std::string> files;
  const Value* listed = member(injection, "files");
  if (listed) {
    if (listed->kind() != Value::Kind::Array || listed->items().empty()) {
      return reply(error_reply("files must name at least one file"));
    }
    for (const Value& item : listed->items()) {
      if (item.kind() != Value::Kind::String) return reply(error_reply(kInvalid));
      files.push_back(item.as_string());
    }
  }
  // The two sides are equal when both sources are given (true == true) or neither is (false ==
  // false), and both cases are errors. With code alone it is true == false, and the injection goes
  // on.
  if (code.has_value() == (listed != nullptr)) {
    return reply(error_reply(css ? "Exactly one of css and files must be given"
                                 : "Exactly one of func and files must be given"));
  }
  // A style sheet is answered with an empty Value whatever the tab returns, while a script's
  // results are passed on unchanged.
  inject(
      extension, *tab, std::move(spec), std::move(code), std::move(files),
      [css](Value results) -> Result<Value> { return css ? Value() : std::move(results); }, reply);
}

// Settles permission first, then gathers the source, then lets `finish` run it in the window.
// `answer` shapes the results for the API that asked and may still turn them into an error. Once
// `finish` is built it owns `reply` and `answer`, so each later outcome has to go through it.
void TabModel::inject(const shell::HostedExtension& extension, const Tab& tab,
                      shell::ExtensionScriptSpec spec, std::optional<std::string> code,
                      std::vector<std::string> files, std::function<Result<Value>(Value)> answer,
                      shell::ExtensionReply& reply) {
  spec.extension_id = extension.id;
  // Where the extension may run it: its host patterns, and with activeTab the active tab's
  // own origin.
  spec.patterns = permissions.origins(extension);
  // This compares addresses, so `tab` must be the model's own object; a copy of the active tab
  // would not count as active.
  const bool active = active_tab() == &tab;
  auto address = url::Url::parse(current_url(tab));
  if (active && address && permissions.has(extension, "activeTab") &&
      (address->protocol() == "http:" || address->protocol() == "https:")) {
    spec.patterns.push_back(std::string(address->protocol()) + "//" + std::string(address->host()) +
                            "/*");
  }
  // An address that does not parse is refused whatever the patterns say, and a pattern that does
  // not parse is passed over without failing the others.
  const bool allowed =
      address && std::any_of(spec.patterns.begin(), spec.patterns.end(), [&](const auto& item) {
        auto pattern = MatchPattern::parse(item);
        return pattern && pattern->matches(*address);
      });
  if (!allowed) {
    return reply(error_reply("Missing host permission for the tab " + std::to_string(tab.id)));
  }
  // Only the window is kept, and weakly: `tab` is a reference that may be gone once the files have
  // been read.
  std::weak_ptr<shell::Window> window = tab.window;
  auto finish = [window, reply = std::move(reply), answer = std::move(answer)](
                    shell::ExtensionScriptSpec ready, const std::string& failure) {
    if (!failure.empty()) return reply(error_reply(failure));
    auto target = window.lock();
    if (!target || target->is_closed()) return reply(error_reply("The tab was closed"));
    target->run_extension_script(std::move(ready), [reply, answer](Result<std::string> done) {
      if (!done) return reply(error_reply(done.error()));
      auto results = json::read(*done, json::any());
      if (!results || results->kind() != Value::Kind::Array) {
        return reply(error_reply("The tab sent no result"));
      }
      auto value = answer(std::move(*results));
      if (!value) return reply(error_reply(value.error()));
      reply(value_reply(std::move(*value)));
    });
  };
  // Code given directly has no address of its own, so that field stays empty, and it runs at once
  // without a worker.
  if (code) {
    spec.code.push_back({std::move(*code), {}});
    return finish(std::move(spec), {});
  }
  // The files are read off the main thread; the tab may be gone by then. A style sheet's
  // files make one sheet, so that removing them names the same text.
  std::weak_ptr<TabModel> weak = weak_from_this();
  const std::string base = "webkit-extension://" + extension.host + "/";
  // The worker gets copies of the folder and the names because `extension` is only borrowed for
  // this call. The executor is held by reference and has to outlive the work.
  executor.spawn([weak, &exec = executor, folder = extension.folder, files = std::move(files), base,
                  spec = std::move(spec), finish = std::move(finish)]() mutable {
    std::string failure;
    const bool css = spec.action != shell::ExtensionScriptSpec::Action::RunScript;
    // The first file that cannot be read ends the loop. Files read before it are not run either,
    // since `finish` looks at the failure first.
    for (const std::string& name : files) {
      auto read = read_extension_file(folder, name);
      if (!read) {
        failure = "Could not read " + read.error();
        break;
      }
      // Sheets "a{}" and "b{}" become the single text "a{}\nb{}". Scripts stay separate entries in
      // the order listed, each with its own address.
      if (css && !spec.code.empty()) {
        spec.code.front().text.append("\n").append(*read);
      } else {
        spec.code.push_back(
            {std::move(*read),
             css ? std::string() : base + (name.starts_with('/') ? name.substr(1) : name)});
      }
    }
    // `finish` goes back through the executor because it uses the window, which must not be
    // touched from the worker.
    exec.post([weak, failure = std::move(failure), spec = std::move(spec),
               finish = std::move(finish)]() mutable {
      if (!weak.lock()) return;
      finish(std::move(spec), failure);
    });
  });
}

}  // namespace vimo::extensions
