/*
 * Tests the text format between page and native side: parse_message and write_message for calls,
 * reply_value and reply_error for answers, and the Responder that sends one answer per call. A
 * call is a JSON object whose `args` is itself a string of JSON, passed on unread, so errors
 * inside it show up only when a command reads its arguments. The envelope is strict: wrong types,
 * repeated keys and trailing text are refused. The Responder tests record what reaches a sink,
 * including the rejection sent when an unanswered one is destroyed or overwritten.
 */
#include "shell/bridge/protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "shell/bridge/responder.h"

namespace vimo::bridge {
namespace {

TEST(ParseMessage, ReadsTheAddressTheCommandAndTheArguments) {
  // The inner quotes are escaped once for the envelope; parsing removes just that layer and leaves
  // the argument text as the page wrote it.
  auto message = parse_message(
      R"({"href":"https://app.example/a?b","cmd":"set_zoom","args":"{\"percent\":150}"})");
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->href, "https://app.example/a?b");
  EXPECT_EQ(message->command, "set_zoom");
  EXPECT_EQ(message->args, R"({"percent":150})");
}

TEST(ParseMessage, ArgumentsDefaultToAnEmptyRecord) {
  // Only a missing `args` gets the default; an explicit null is refused, as the list of refusals
  // below shows.
  auto message = parse_message(R"({"href":"h","cmd":"quit_app"})");
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->args, "{}");
}

// The GTK side writes each call's parts into one message; whatever the page put into a part
// stays in that part.
TEST(WriteMessage, ReadsBackPartForPart) {
  struct Case {
    std::string href, command, args;
  };
  // The second case holds quotes and a whole `href` field inside the command. Unless writing
  // escapes them, parsing would see a second address. "not even json" shows that neither side
  // looks into the arguments.
  const Case cases[] = {
      {"https://app.example/a?b#c", "set_zoom", R"({"percent":150})"},
      {"https://app.example/", R"(x","href":"https://evil.example/)", R"({"a":"\"}"})"},
      {"https://app.example/\\", "line\nbreak\ttab\x01", "{\"k\":\"\\u0000\"}"},
      {"vimo://localhost/ä.html", "plugin:window|close", "not even json"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    auto message = parse_message(write_message(c.href, c.command, c.args));
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->href, c.href);
    EXPECT_EQ(message->command, c.command);
    EXPECT_EQ(message->args, c.args);
  }
}

TEST(ParseMessage, RefusesWhatOurScriptsNeverSend) {
  // Nesting this deep must come back as an ordinary error instead of using up the stack.
  const std::string deep(100000, '[');
  // A repeated `href` or `cmd` is an error here, unlike a repeated key inside the arguments, where
  // the last one counts; with two addresses it would be unclear which one to check.
  const std::string cases[] = {
      "",
      "not json",
      R"(["https://app.example/","x","{}"])",
      R"("text")",
      R"({"href":"https://app.example/"})",
      R"({"cmd":"x"})",
      R"({"href":"h","cmd":"x"} trailing)",
      R"({"href":"h","href":"h2","cmd":"x"})",
      R"({"href":null,"cmd":"x"})",
      "{\"href\":\"h\",\"cmd\":" + deep,
      R"({"href":"h","cmd":5})",
      R"({"href":"h","cmd":"x","cmd":"y"})",
      R"({"href":"h","cmd":"x","args":{}})",
      R"({"href":"h","cmd":"x","args":{"a":1}})",
      R"({"href":"h","cmd":"x","args":5})",
      R"({"href":"h","cmd":"x","args":null})",
  };
  for (const std::string& text : cases) {
    auto message = parse_message(text);
    ASSERT_FALSE(message) << text.substr(0, 80);
    // The shared prefix lets a caller tell a broken envelope from a refusal by access control or
    // by a command.
    EXPECT_TRUE(message.error().starts_with("invalid bridge message: ")) << message.error();
  }
}

TEST(Replies, CarryTheValueOrTheQuotedText) {
  EXPECT_EQ(reply_value("null"), R"({"ok":true,"value":null})");
  // A value is inserted as it is and so must be valid JSON already, whereas an error is plain text
  // that gets quoted and escaped.
  EXPECT_EQ(reply_value(R"({"a":[1]})"), R"({"ok":true,"value":{"a":[1]}})");
  EXPECT_EQ(
      reply_error("invalid args `red` for command `set_title_bar_color`: \"x\"\n"),
      R"({"ok":false,"error":"invalid args `red` for command `set_title_bar_color`: \"x\"\n"})");
  // Bytes that are not UTF-8 pass through; the GTK side repairs the text when it makes a string.
  EXPECT_EQ(reply_error("bad \xff name"), "{\"ok\":false,\"error\":\"bad \xff name\"}");
}

TEST(Responder, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<std::string> sent;
  auto sink = [&sent](std::string reply) { sent.push_back(std::move(reply)); };
  {
    Responder responder("set_zoom", sink);
    responder.resolve("null");
    // The first answer wins; this one is dropped without a trace.
    responder.reject("late");
    EXPECT_TRUE(responder.answered());
  }
  { Responder dropped("quit_app", sink); }
  {
    Responder first("a", sink);
    Responder moved = std::move(first);
    Responder target("b", sink);
    // Overwriting `target` first settles the call it held, so b's rejection is sent before "done".
    // The two moved-from responders, `first` and `moved`, send nothing when the scope ends.
    target = std::move(moved);  // b was never answered
    target.reject("done");
  }
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"ok":true,"value":null})",
                      R"({"ok":false,"error":"command quit_app was not answered"})",
                      R"({"ok":false,"error":"command b was not answered"})",
                      R"({"ok":false,"error":"done"})",
                  }));
}

}  // namespace
}  // namespace vimo::bridge
