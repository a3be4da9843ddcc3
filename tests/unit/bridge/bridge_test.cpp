#include "shell/bridge/bridge.h"

#include "base/json/value.h"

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
  std::vector<std::tuple<std::string, std::string, std::string>> asked;

  AccessCheck check() {
    return
        [this](std::string_view command, std::string_view label, std::string_view url) -> Status {
          asked.emplace_back(command, label, url);
          if (grants.count({std::string(command), std::string(label)}) && url.starts_with(kSite))
            return {};
          return fail("Command " + std::string(command) + " not allowed by ACL");
        };
  }
};

std::string message(std::string_view command, std::string_view args = "{}",
                    std::string_view href = kSite, int id = 1) {
  const std::string request =
      json::write_compact(json::Value::object().set("id", id).set("cmd", command).set("args", args),
                          json::KeyOrder::Inserted);
  return json::write_compact(json::Value::object().set("href", href).set("request", request),
                             json::KeyOrder::Inserted);
}

struct Replies {
  std::vector<std::string> sent;
  ReplySink sink() {
    return [this](std::string reply) { sent.push_back(std::move(reply)); };
  }
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    acl.grants = {{"set_zoom", "vimo"}, {"set_zoom", "vimo-2"}, {"reveal_download", "vimo"}};
  }

  // A handler that knows `name`, records the call and answers with `value`.
  Handler knows(std::string name, std::string value = "null") {
    return [this, name, value](Call& call) {
      if (call.command != name) return false;
      handled.push_back({call.command, call.args, call.label});
      call.responder.resolve(value);
      return true;
    };
  }

  FakeAcl acl;
  Replies replies;
  std::vector<std::vector<std::string>> handled;
};

TEST_F(BridgeTest, RunsAnAllowedCallWithTheNativeLabelAndTheArgumentsAsSent) {
  Bridge bridge(acl.check(), {knows("set_zoom", "1.5")});
  bridge.on_message("vimo-2", "https://app.example/page", message("set_zoom", R"({"percent":150})"),
                    replies.sink());
  EXPECT_EQ(handled,
            (std::vector<std::vector<std::string>>{{"set_zoom", R"({"percent":150})", "vimo-2"}}));
  EXPECT_EQ(replies.sent, std::vector<std::string>{R"({"id":1,"ok":true,"value":1.5})"});
}

TEST_F(BridgeTest, RefusesWithTheAccessTextBeforeAnyHandlerRuns) {
  struct Case {
    const char* what;
    std::string label;
    std::optional<std::string> view_url;
    std::string href;
    std::string command;
  };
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
    Bridge bridge(acl.check(), {knows(c.command)});
    std::optional<std::string_view> view_url;
    if (c.view_url) view_url = *c.view_url;
    bridge.on_message(c.label, view_url, message(c.command, "{}", c.href, 9), replies.sink());
    EXPECT_EQ(replies.sent, std::vector<std::string>{R"({"id":9,"ok":false,"error":"Command )" +
                                                     c.command + R"( not allowed by ACL"})"})
        << c.what;
  }
  EXPECT_TRUE(handled.empty());
}

TEST_F(BridgeTest, ChecksTheSameAddressOnlyOnce) {
  Bridge bridge(acl.check(), {knows("set_zoom")});
  bridge.on_message("vimo", kSite, message("set_zoom"), replies.sink());
  bridge.on_message("vimo", "https://app.example/other", message("set_zoom"), replies.sink());
  using Asked = std::tuple<std::string, std::string, std::string>;
  EXPECT_EQ(acl.asked, (std::vector<Asked>{{"set_zoom", "vimo", std::string(kSite)},
                                           {"set_zoom", "vimo", std::string(kSite)},
                                           {"set_zoom", "vimo", "https://app.example/other"}}));
}

TEST_F(BridgeTest, AnswersNotFoundForAGrantedCommandNoHandlerKnows) {
  Bridge bridge(acl.check(), {knows("set_zoom")});
  bridge.on_message("vimo", kSite, message("reveal_download"), replies.sink());
  EXPECT_EQ(replies.sent,
            std::vector<std::string>{
                R"({"id":1,"ok":false,"error":"Command reveal_download not found"})"});
}

TEST_F(BridgeTest, TheFirstHandlerThatKnowsTheNameAnswers) {
  int second_asked = 0;
  Bridge bridge(acl.check(), {knows("set_zoom", "1"), [&](Call&) { return ++second_asked, true; }});
  bridge.on_message("vimo", kSite, message("set_zoom"), replies.sink());
  EXPECT_EQ(second_asked, 0);
  EXPECT_EQ(replies.sent, std::vector<std::string>{R"({"id":1,"ok":true,"value":1})"});
}

TEST_F(BridgeTest, AHandlerMayAnswerLaterFromATask) {
  std::unique_ptr<Call> kept;
  Bridge bridge(acl.check(), {[&](Call& call) {
                  kept = std::make_unique<Call>(std::move(call));
                  return true;
                }});
  bridge.on_message("vimo", kSite, message("set_zoom"), replies.sink());
  EXPECT_TRUE(replies.sent.empty());
  kept->responder.reject("Failed to set zoom: gone");
  kept.reset();
  EXPECT_EQ(replies.sent,
            std::vector<std::string>{R"({"id":1,"ok":false,"error":"Failed to set zoom: gone"})"});
}

TEST_F(BridgeTest, ACallAHandlerLosesIsStillAnswered) {
  Bridge bridge(acl.check(), {[](Call& call) {
                  Call lost = std::move(call);
                  return true;
                }});
  bridge.on_message("vimo", kSite, message("set_zoom"), replies.sink());
  EXPECT_EQ(replies.sent,
            std::vector<std::string>{
                R"({"id":1,"ok":false,"error":"command set_zoom was not answered"})"});
}

TEST_F(BridgeTest, MalformedMessagesReachNoHandler) {
  Bridge bridge(acl.check(), {knows("set_zoom")});
  bridge.on_message("vimo", kSite, "{}", replies.sink());
  EXPECT_TRUE(replies.sent.empty());
  const std::string no_command =
      json::write_compact(json::Value::object().set("href", kSite).set("request", R"({"id":5})"),
                          json::KeyOrder::Inserted);
  bridge.on_message("vimo", kSite, no_command, replies.sink());
  EXPECT_EQ(replies.sent,
            std::vector<std::string>{
                R"({"id":5,"ok":false,"error":"invalid bridge request: cmd expected"})"});
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(acl.asked.empty());
}

}  // namespace
}  // namespace vimo::bridge
