#include "shell/bridge/protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/value.h"
#include "shell/bridge/responder.h"
#include "shell/bridge/scripts.h"

namespace vimo::bridge {
namespace {

// The relay's envelope around a request text, as the relay writes it.
std::string envelope(std::string_view request, std::string_view href = "https://app.example/") {
  return json::write_compact(json::Value::object().set("href", href).set("request", request),
                             json::KeyOrder::Inserted);
}

TEST(ParseMessage, ReadsTheEnvelopeAndTheRequest) {
  auto message = parse_message(
      R"({"href":"https://app.example/a?b","request":"{\"id\":7,\"cmd\":\"set_zoom\",\"args\":\"{\\\"percent\\\":150}\"}"})");
  ASSERT_TRUE(message) << message.error().reason;
  EXPECT_EQ(message->href, "https://app.example/a?b");
  EXPECT_EQ(message->id, 7u);
  EXPECT_EQ(message->command, "set_zoom");
  EXPECT_EQ(message->args, R"({"percent":150})");
}

TEST(ParseMessage, ArgumentsDefaultToAnEmptyRecord) {
  auto message = parse_message(envelope(R"({"id":1,"cmd":"quit_app"})"));
  ASSERT_TRUE(message) << message.error().reason;
  EXPECT_EQ(message->args, "{}");
}

TEST(ParseMessage, RefusesWhatOurScriptsNeverSend) {
  struct Case {
    std::string text;
    bool has_id;
  };
  const std::string deep(100000, '[');
  const Case cases[] = {
      {"", false},
      {"not json", false},
      {R"(["https://app.example/","{}"])", false},
      {R"("text")", false},
      {R"({"href":"https://app.example/"})", false},
      {R"({"request":"{\"id\":1,\"cmd\":\"x\"}"})", false},
      {R"({"href":"h","request":{"id":1,"cmd":"x"}})", false},
      {R"({"href":"h","request":"{}"} trailing)", false},
      {R"({"href":"h","href":"h2","request":"{\"id\":1,\"cmd\":\"x\"}"})", false},
      {R"({"href":null,"request":"{\"id\":1,\"cmd\":\"x\"}"})", false},
      {"{\"href\":\"h\",\"request\":" + deep, false},
      {envelope("not json"), false},
      {envelope(R"({"cmd":"x"})"), false},
      {envelope(R"({"id":-1,"cmd":"x"})"), false},
      {envelope(R"({"id":1.5,"cmd":"x"})"), false},
      {envelope(R"({"id":"1","cmd":"x"})"), false},
      {envelope(R"({"id":3,"cmd":"x","args":{}})"), true},
      {envelope(R"({"id":3})"), true},
      {envelope(R"({"id":3,"cmd":5})"), true},
      {envelope(R"({"id":3,"cmd":"x","args":{"a":1}})"), true},
      {envelope(R"({"id":3,"cmd":"x","args":5})"), true},
  };
  for (const Case& c : cases) {
    auto message = parse_message(c.text);
    ASSERT_FALSE(message) << c.text.substr(0, 80);
    EXPECT_EQ(message.error().has_id, c.has_id) << c.text.substr(0, 80);
    if (c.has_id) {
      EXPECT_EQ(message.error().id, 3u);
    }
  }
}

TEST(Replies, CarryTheValueOrTheQuotedText) {
  EXPECT_EQ(reply_value(4, "null"), R"({"id":4,"ok":true,"value":null})");
  EXPECT_EQ(reply_value(5, R"({"a":[1]})"), R"({"id":5,"ok":true,"value":{"a":[1]}})");
  EXPECT_EQ(
      reply_error(6, "invalid args `red` for command `set_title_bar_color`: \"x\"\n"),
      R"({"id":6,"ok":false,"error":"invalid args `red` for command `set_title_bar_color`: \"x\"\n"})");
  // Bytes that are not UTF-8 pass through; the GTK side repairs the text when it makes a string.
  EXPECT_EQ(reply_error(7, "bad \xff name"), "{\"id\":7,\"ok\":false,\"error\":\"bad \xff name\"}");
}

TEST(Responder, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<std::string> sent;
  auto sink = [&sent](std::string reply) { sent.push_back(std::move(reply)); };
  {
    Responder responder(1, "set_zoom", sink);
    responder.resolve("null");
    responder.reject("late");
    EXPECT_TRUE(responder.answered());
  }
  { Responder dropped(2, "quit_app", sink); }
  {
    Responder first(3, "a", sink);
    Responder moved = std::move(first);
    Responder target(4, "b", sink);
    target = std::move(moved);  // b was never answered
    target.reject("done");
  }
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"id":1,"ok":true,"value":null})",
                      R"({"id":2,"ok":false,"error":"command quit_app was not answered"})",
                      R"({"id":4,"ok":false,"error":"command b was not answered"})",
                      R"({"id":3,"ok":false,"error":"done"})",
                  }));
}

TEST(BridgeScripts, HandTheLabelToThePageScriptAsAStringLiteral) {
  BridgeScripts scripts = bridge_scripts("vimo-popup-2");
  EXPECT_NE(scripts.relay.find("postMessage"), std::string::npos);
  EXPECT_TRUE(scripts.page.ends_with("(\"vimo-popup-2\");\n"));
  EXPECT_TRUE(bridge_scripts("a\"b</script>").page.ends_with("(\"a\\\"b</script>\");\n"));
}

}  // namespace
}  // namespace vimo::bridge
