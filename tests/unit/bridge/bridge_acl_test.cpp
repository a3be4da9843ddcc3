// The bridge behind the real access control: the compiled capability plus the capability for
// the configured site's origin, as setup registers it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config/app_context.h"
#include "app/config/embedded.h"
#include "app/config/remote_capability.h"
#include "base/json/value.h"
#include "manual_executor.h"
#include "shell/bridge/bridge.h"
#include "shell/bridge/protocol.h"

namespace vimo::bridge {
namespace {

// Builds the envelope a page sends. `args` goes in as a string that holds JSON text, not as a
// nested object, because the bridge refuses an object there.
std::string message(std::string_view command, std::string_view href) {
  return json::write_compact(
      json::Value::object().set("href", href).set("cmd", command).set("args", "{}"),
      json::KeyOrder::Inserted);
}

TEST(BridgeWithAccessControl, AdmitsTheConfiguredSiteInTheAppsWindowsOnly) {
  auto context = config::create_app_context();
  ASSERT_TRUE(context) << context.error();
  config::WindowConfig site;
  site.url = "https://app.example/app";
  site.url_type = "web";
  // The capability built from the site must be in place before the first check below; without it
  // the site's origin has no grant.
  ASSERT_TRUE(config::add_remote_capability(context->access_control, {site},
                                            config::embedded_documents().capability));

  // A reference into `context`, which the bridge's check function also captures, so `context` has
  // to outlive the bridge.
  acl::AccessControl& access = context->access_control;
  std::vector<std::string> ran;
  // Notes command and label of each call that gets through, so the comparison at the end also
  // proves that refused calls ran nothing.
  auto recorded = [&ran](Call& call) {
    ran.push_back(call.command + " " + call.label);
    call.responder.resolve("null");
  };
  testing::ManualExecutor executor;
  Bridge bridge([&access](std::string_view command, std::string_view label,
                          std::string_view url) { return access.check(command, label, url); },
                CommandTable({{Command{"set_zoom", RunsOn::Caller, recorded},
                               Command{"plugin:window|close", RunsOn::Caller, recorded}}}),
                executor);

  struct Case {
    const char* label;
    const char* url;
    const char* command;
    std::string answer;
  };
  // The grant goes by origin, not by path: `/other` passes although the site is configured as
  // `/app`, while another port, scheme or host is refused. The last case passes the access check
  // and fails only afterwards, because the table has no handler for it; that is why its text says
  // "not found" and not "not allowed".
  const Case cases[] = {
      {"vimo", "https://app.example/other", "set_zoom", reply_value("null")},
      {"vimo-3", "https://app.example/", "plugin:window|close", reply_value("null")},
      {"vimo-popup-2", "https://app.example/x?y#z", "set_zoom", reply_value("null")},
      {"devtools", "https://app.example/", "set_zoom",
       reply_error("Command set_zoom not allowed by ACL")},
      {"vimo", "https://app.example:8443/", "set_zoom",
       reply_error("Command set_zoom not allowed by ACL")},
      {"vimo", "http://app.example/", "set_zoom",
       reply_error("Command set_zoom not allowed by ACL")},
      {"vimo", "https://evil.example/", "set_zoom",
       reply_error("Command set_zoom not allowed by ACL")},
      {"vimo", "https://app.example/", "Set_zoom",
       reply_error("Command Set_zoom not allowed by ACL")},
      {"vimo", "https://app.example/", "plugin:window|set_title",
       reply_error("Command plugin:window|set_title not allowed by ACL")},
      {"vimo", "https://app.example/", "plugin:path|join",
       reply_error("Command plugin:path|join not found")},
  };
  for (const Case& c : cases) {
    std::vector<std::string> replies;
    // The view's address and the message's href are the same in each case, so only the access
    // rules decide the answer.
    bridge.on_message(c.label, c.url, message(c.command, c.url),
                      [&replies](std::string reply) { replies.push_back(std::move(reply)); });
    EXPECT_EQ(replies, std::vector<std::string>{c.answer})
        << c.label << " " << c.url << " " << c.command;
  }
  // Three entries for ten cases: the seven refused or unknown calls left no trace.
  EXPECT_EQ(ran, (std::vector<std::string>{"set_zoom vimo", "plugin:window|close vimo-3",
                                           "set_zoom vimo-popup-2"}));
}

}  // namespace
}  // namespace vimo::bridge
