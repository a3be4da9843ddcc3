/*
 * Drives Bridge::on_message with a fake access check, a small command table and a hand-driven
 * executor, and compares the JSON replies text for text. A message is parsed first, then checked
 * for the href it carries and for the address the view shows, then looked up in the table, and
 * only then handled, at once or from the main loop. The fixture owns the fake check, the executor
 * and the reply list; each test builds its own bridge on top of them. The tests also hold that a
 * call gets its answer even when its handler drops it, and pin down the error texts for bad
 * arguments.
 */
#include "shell/bridge/bridge.h"

#include "base/json/value.h"
#include "manual_executor.h"
#include "shell/bridge/arguments.h"
#include "shell/bridge/protocol.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace vimo::bridge {
namespace {

constexpr std::string_view kSite = "https://app.example/";

// Grants a command to a label on pages under one address prefix, like a remote capability with
// the pattern "https://app.example/*" does.
struct FakeAcl {
  std::set<std::tuple<std::string, std::string>> grants;  // command, label
  // Records each question before it is decided, refused ones included, so tests can tell how often
  // and in what order the bridge asked.
  std::vector<std::tuple<std::string, std::string, std::string>> asked;

  // The returned function captures `this`, so the FakeAcl must stay in place for as long as a
  // bridge uses it.
  AccessCheck check() {
    return
        [this](std::string_view command, std::string_view label, std::string_view url) -> Status {
          asked.emplace_back(command, label, url);
          // Both conditions must hold: the exact pair of command and label is granted, and the
          // address lies under the site.
          if (grants.count({std::string(command), std::string(label)}) && url.starts_with(kSite))
            return {};
          return fail("Command " + std::string(command) + " not allowed by ACL");
        };
  }
};

// `args` is written as a JSON string, so the page's argument text travels unparsed inside the
// message.
std::string message(std::string_view command, std::string_view args = "{}",
                    std::string_view href = kSite) {
  return json::write_compact(
      json::Value::object().set("href", href).set("cmd", command).set("args", args),
      json::KeyOrder::Inserted);
}

struct Replies {
  std::vector<std::string> sent;
  // The sink points back at this object, so it must outlive each call that may still answer, also
  // one that answers later from a task.
  ReplySink sink() {
    return [this](std::string reply) { sent.push_back(std::move(reply)); };
  }
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    // reveal_download is granted on purpose although no test registers a handler for it; that
    // separates "not found" from "not allowed".
    acl.grants = {{"set_zoom", "vimo"}, {"set_zoom", "vimo-2"}, {"reveal_download", "vimo"}};
  }

  // A command `name` that records the call and answers with `value`.
  Command knows(std::string name, std::string value = "null") {
    // `value` is captured by copy and must already be JSON text, since the reply carries it
    // unquoted: "1.5" arrives as the number 1.5.
    return Command{name, RunsOn::Caller, [this, value](Call& call) {
                     handled.push_back({call.command, call.args, call.label});
                     call.responder.resolve(value);
                   }};
  }

  // The bridge borrows the fixture's executor and, through the check, its `acl`. Both are members,
  // so they outlive a bridge that is local to a test body.
  Bridge bridge_of(std::vector<Command> commands) {
    return Bridge(acl.check(), CommandTable({std::move(commands)}), executor);
  }

  FakeAcl acl;
  testing::ManualExecutor executor;
  Replies replies;
  std::vector<std::vector<std::string>> handled;
};

TEST_F(BridgeTest, RunsAnAllowedCallWithTheNativeLabelAndTheArgumentsAsSent) {
  Bridge bridge = bridge_of({knows("set_zoom", "1.5")});
  // The page cannot choose its label: "vimo-2" comes from the caller of on_message, and the
  // message has no field for it.
  bridge.on_message("vimo-2", "https://app.example/page", message("set_zoom", R"({"percent":150})"),
                    replies.sink());
  EXPECT_EQ(handled,
            (std::vector<std::vector<std::string>>{{"set_zoom", R"({"percent":150})", "vimo-2"}}));
  EXPECT_EQ(replies.sent, std::vector<std::string>{R"({"ok":true,"value":1.5})"});
}

TEST_F(BridgeTest, RefusesWithTheAccessTextBeforeAnyHandlerRuns) {
  struct Case {
    const char* what;
    std::string label;
    std::optional<std::string> view_url;
    std::string href;
    std::string command;
  };
  // Both addresses have to pass. The fourth and fifth cases differ in just one of them, the href
  // or the view's address, and each is refused; so is a view without an address, even though its
  // href alone would be allowed.
  const Case cases[] = {
      {"a label without the grant", "vimo-popup-1", "https://app.example/", "https://app.example/",
       "set_zoom"},
      {"a document on another origin", "vimo", "https://evil.example/", "https://evil.example/",
       "set_zoom"},
      {"a name that differs in case", "vimo", "https://app.example/", "https://app.example/",
       "Set_zoom"},
      {"a message from a page the view has left", "vimo", "https://app.example/",
       "https://evil.example/", "set_zoom"},
      {"a view that now shows another origin", "vimo", "https://evil.example/",
       "https://app.example/", "set_zoom"},
      {"a view with no address", "vimo", std::nullopt, "https://app.example/", "set_zoom"},
  };
  for (const Case& c : cases) {
    Replies replies;
    // The handler is registered under the very name that is asked for, so "Set_zoom" can only fail
    // at the access check and not for want of a handler.
    Bridge bridge = bridge_of({knows(c.command)});
    // Stays empty when the case has no address, which on_message takes as "no address" rather than
    // as an empty one.
    std::optional<std::string_view> view_url;
    if (c.view_url) view_url = *c.view_url;
    bridge.on_message(c.label, view_url, message(c.command, "{}", c.href), replies.sink());
    EXPECT_EQ(replies.sent, std::vector<std::string>{R"({"ok":false,"error":"Command )" +
                                                     c.command + R"( not allowed by ACL"})"})
        << c.what;
  }
  EXPECT_TRUE(handled.empty());
}

TEST_F(BridgeTest, ChecksTheSameAddressOnlyOnce) {
  Bridge bridge = bridge_of({knows("set_zoom")});
  bridge.on_message("vimo", kSite, message("set_zoom"), replies.sink());
  bridge.on_message("vimo", "https://app.example/other", message("set_zoom"), replies.sink());
  using Asked = std::tuple<std::string, std::string, std::string>;
  // The first message adds one entry because its href and the view's address are equal. The second
  // adds two, first for the href and then for the view's `/other`, which makes three.
  EXPECT_EQ(acl.asked, (std::vector<Asked>{{"set_zoom", "vimo", std::string(kSite)},
                                           {"set_zoom", "vimo", std::string(kSite)},
                                           {"set_zoom", "vimo", "https://app.example/other"}}));
}

TEST_F(BridgeTest, AnswersNotFoundForAGrantedCommandNoHandlerKnows) {
  Bridge bridge = bridge_of({knows("set_zoom")});
  // The access check lets this one through, so the refusal comes from the table lookup after it.
  bridge.on_message("vimo", kSite, message("reveal_download"), replies.sink());
  EXPECT_EQ(replies.sent, std::vector<std::string>{
                              R"({"ok":false,"error":"Command reveal_download not found"})"});
}

TEST_F(BridgeTest, TheFirstCommandOfANameAnswers) {
  int second_asked = 0;
  Bridge bridge(
      acl.check(),
      CommandTable({{knows("set_zoom", "1")},
                    {Command{"set_zoom", RunsOn::Caller, [&](Call&) { ++second_asked; }}}}),
      executor);
  bridge.on_message("vimo", kSite, message("set_zoom"), replies.sink());
  // The table is built from two groups that both define set_zoom; the earlier group wins and the
  // later handler is not called at all.
  EXPECT_EQ(second_asked, 0);
  EXPECT_EQ(replies.sent, std::vector<std::string>{R"({"ok":true,"value":1})"});
}

TEST_F(BridgeTest, ACommandMayAnswerLaterFromATask) {
  std::unique_ptr<Call> kept;
  Bridge bridge = bridge_of({Command{"set_zoom", RunsOn::Caller, [&](Call& call) {
                                       // Moving the Call out takes its responder along. The object
                                       // left behind no longer owes an answer, so the handler's
                                       // return sends nothing.
                                       kept = std::make_unique<Call>(std::move(call));
                                     }}});
  bridge.on_message("vimo", kSite, message("set_zoom"), replies.sink());
  EXPECT_TRUE(replies.sent.empty());
  kept->responder.reject("Failed to set zoom: gone");
  // Destroying the Call after it was answered must not add a second reply; the list below holds
  // just the rejection.
  kept.reset();
  EXPECT_EQ(replies.sent,
            std::vector<std::string>{R"({"ok":false,"error":"Failed to set zoom: gone"})"});
}

TEST_F(BridgeTest, ACallACommandLosesIsStillAnswered) {
  Bridge bridge = bridge_of(
      {Command{"set_zoom", RunsOn::Caller, [](Call& call) { Call lost = std::move(call); }}});
  bridge.on_message("vimo", kSite, message("set_zoom"), replies.sink());
  // `lost` dies unanswered inside the handler, and its responder then rejects by itself. Without
  // that, the page would wait for an answer that never comes.
  EXPECT_EQ(replies.sent, std::vector<std::string>{
                              R"({"ok":false,"error":"command set_zoom was not answered"})"});
}

// A task command starts on the main loop, later, and reads its arguments there.
TEST_F(BridgeTest, ATaskCommandRunsFromTheMainLoop) {
  Bridge bridge = bridge_of({Command{"set_zoom", RunsOn::Task, [this](Call& call) {
                                       handled.push_back({call.command, call.args, call.label});
                                       call.responder.resolve("null");
                                     }}});
  bridge.on_message("vimo", kSite, message("set_zoom", R"({"percent":1})"), replies.sink());
  // on_message has returned, but the handler is only queued; nothing may have run or answered
  // until the executor is pumped.
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(replies.sent.empty());
  executor.run_until_idle();
  EXPECT_EQ(handled,
            (std::vector<std::vector<std::string>>{{"set_zoom", R"({"percent":1})", "vimo"}}));
  EXPECT_EQ(replies.sent, std::vector<std::string>{R"({"ok":true,"value":null})"});
}

TEST_F(BridgeTest, MalformedMessagesReachNoCommand) {
  Bridge bridge = bridge_of({knows("set_zoom")});
  // No fields at all, no command, and arguments sent as an object instead of a string.
  const std::string texts[] = {"{}", R"({"href":"https://app.example/"})",
                               R"({"href":"https://app.example/","cmd":"set_zoom","args":{}})"};
  for (const std::string& text : texts) {
    Replies replies;
    bridge.on_message("vimo", kSite, text, replies.sink());
    ASSERT_EQ(replies.sent.size(), 1u) << text;
    EXPECT_TRUE(replies.sent[0].starts_with(R"({"ok":false,"error":"invalid bridge message: )"))
        << replies.sent[0];
  }
  EXPECT_TRUE(handled.empty());
  // Parsing comes before the access check, so a malformed message does not even lead to a
  // question.
  EXPECT_TRUE(acl.asked.empty());
}

// The arguments as a command with a record reads them: the first field in declaration order that
// fails decides, and the record as a whole must be one JSON object of bounded size and depth.
TEST_F(BridgeTest, ArgumentRecordsReadWithTheShellTexts) {
  // `percent` is required, while `label` may be absent because it is optional.
  struct Args {
    double percent = 0;
    std::optional<std::string> label;
  };
  static const auto type =
      json::RecordType<Args>("Args").field("percent", &Args::percent).field("label", &Args::label);
  std::vector<std::string> ran;
  Bridge bridge =
      bridge_of({command<Args>("set_zoom", RunsOn::Caller, type, [&ran](Call& call, Args& args) {
        ran.push_back(std::to_string(args.percent) + " " + args.label.value_or("-"));
        call.responder.resolve("null");
      })});
  // 128 opening and 128 closing brackets, 256 characters in all. Cutting one off each end, as
  // substr(1, 254) does below, leaves 127 levels, and the record around them makes 128, the
  // deepest nesting still accepted.
  const std::string nested = std::string(128, '[') + std::string(128, ']');
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  // Padding of blanks that is cut to length below. The record {"percent":1} has 13 characters, so
  // 13 plus kMaxArgumentBytes - 13 hits the limit exactly and runs, while one blank more is
  // refused.
  const std::string big(kMaxArgumentBytes, ' ');
  const std::string invalid = "invalid args `args` for command `set_zoom`: ";
  struct Case {
    std::string args;
    std::string reply;  // the error text, or empty when the command ran
  };
  // Unknown keys are ignored and a repeated key is no error. When `percent` is missing and `label`
  // has the wrong type, `percent` is reported, as it is declared first. In the last case the error
  // text is cut at 200 bytes: 22 for `invalid type: string "` and 178 of the x's, followed by
  // "...".
  const Case cases[] = {
      {R"({"percent":150})", ""},
      {R"({"percent":1,"percent":2,"label":"vimo-2","other":[1,{"a":null}]})", ""},
      {R"({"percent":1,"x":)" + nested.substr(1, 254) + "}", ""},  // 128 levels in all
      {R"({"percent":1})" + big.substr(0, kMaxArgumentBytes - 13), ""},
      {"{}", "command set_zoom missing required key percent"},
      {R"({"label":5})", "command set_zoom missing required key percent"},
      {R"({"percent":"1","label":5})",
       "invalid args `percent` for command `set_zoom`: invalid type: string \"1\", expected f64"},
      {R"({"percent":1,"label":5})",
       "invalid args `label` for command `set_zoom`: invalid type: integer `5`, expected a string"},
      {"[150]", invalid + "invalid type: sequence, expected a map"},
      {"5", invalid + "invalid type: integer `5`, expected a map"},
      {"null", invalid + "invalid type: null, expected a map"},
      {"not json", invalid + "expected ident"},
      {"", invalid + "EOF while parsing a value"},
      {R"({"percent":1} x)", invalid + "trailing characters"},
      {R"({"percent":1,"x":)" + too_deep + "}", invalid + "recursion limit exceeded"},
      {R"({"percent":1})" + big.substr(0, kMaxArgumentBytes - 12),
       invalid + "the arguments are longer than 1048576 bytes"},
      {R"({"percent":")" + std::string(300, 'x') + R"("})",
       "invalid args `percent` for command `set_zoom`: invalid type: string \"" +
           std::string(200 - 22, 'x') + "..."},
  };
  for (const Case& c : cases) {
    Replies replies;
    // Cleared for each case, so the count below is 1 when this case ran the command and 0 when it
    // was refused.
    ran.clear();
    bridge.on_message("vimo", kSite, message("set_zoom", c.args), replies.sink());
    const std::string expected = c.reply.empty() ? reply_value("null") : reply_error(c.reply);
    // The failure output shows only the first 80 characters, because some cases are a megabyte
    // long.
    EXPECT_EQ(replies.sent, std::vector<std::string>{expected}) << c.args.substr(0, 80);
    EXPECT_EQ(ran.size(), c.reply.empty() ? 1u : 0u) << c.args.substr(0, 80);
  }
}

}  // namespace
}  // namespace vimo::bridge
