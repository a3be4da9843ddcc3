// Feeds arbitrary bytes to the native end of the command bridge as a message's text form: the line
// before the first break picks the calling web view, then Bridge::on_message reads the rest as a
// message and routes the call behind an access check that admits everything, so every input reaches
// the command table and the argument readers: the shell's window, path and open commands over a
// fake application, and a command whose record has a field of every kind. Checks that every call is
// answered exactly once with a reply the page can read as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"
#include "fake_shell.h"
#include "shell/bridge/bridge.h"
#include "shell/bridge/protocol.h"
#include "shell/commands/path_commands.h"
#include "shell/commands/shell_open.h"
#include "shell/commands/window_commands.h"

namespace {

using namespace vimo;

struct Probe {
  std::string text;
  double number = 0;
  std::uint8_t small = 0;
  bool flag = false;
  std::optional<std::string> maybe;
  std::vector<std::string> list;
  std::string raw;
  std::int64_t signed_number = 0;
};

const json::RecordType<Probe>& probe_type() {
  static const auto type = json::RecordType<Probe>("Probe")
                               .field("text", &Probe::text)
                               .field("number", &Probe::number)
                               .field("small", &Probe::small)
                               .field("flag", &Probe::flag)
                               .field("maybe", &Probe::maybe)
                               .field("list", &Probe::list)
                               .field("raw", &Probe::raw, bridge::raw_json())
                               .field("signed", &Probe::signed_number, json::or_default(0));
  return type;
}

struct Host {
  testing::FakeApp app;
  bridge::Bridge bridge;

  Host()
      : bridge([](std::string_view, std::string_view, std::string_view) { return Status(); },
               table(app), app.executor()) {
    for (const char* label : {"vimo", "vimo-2"}) {
      shell::WindowSpec spec;
      spec.label = label;
      spec.url = "https://app.example/";
      (void)app.create_window(std::move(spec));
    }
  }

  static bridge::CommandTable table(testing::FakeApp& app) {
    std::vector<bridge::Command> probe;
    probe.push_back(
        bridge::command<Probe>("probe", bridge::RunsOn::Caller, probe_type(),
                               [](bridge::Call& call, Probe&) { call.responder.resolve("null"); }));
    probe.push_back(bridge::command<bridge::NoArgs>(
        "probe_task", bridge::RunsOn::Task, bridge::no_args(),
        [](bridge::Call& call, bridge::NoArgs&) { call.responder.resolve("true"); }));
    return bridge::CommandTable({std::move(probe), shell::window_commands(app),
                                 shell::path_commands(app), shell::shell_open_commands(app)});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Host* host = new Host();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto line_break = text.find('\n');
  if (line_break == std::string_view::npos) return 0;
  int replies = 0;
  bool readable = true;
  // Labels are the native side's own; the first line only picks one of the two windows.
  const std::string_view label = text.substr(0, line_break) == "2" ? "vimo-2" : "vimo";
  const std::string_view message = text.substr(line_break + 1);
  host->bridge.on_message(label, "https://app.example/", message, [&](std::string reply) {
    ++replies;
    readable = readable && json::read(reply, json::any()).has_value();
  });
  host->app.clock.run_until_idle();
  if (replies != 1 || !readable) std::abort();
  host->app.opened_urls.clear();
  return 0;
}
