#include "shell/commands/shell_open.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_shell.h"
#include "shell/bridge/protocol.h"

namespace vimo::shell {
namespace {

std::vector<std::string> open(testing::FakeApp& app, std::string args) {
  std::vector<std::string> replies;
  bridge::Call call{"plugin:shell|open", std::move(args), "vimo",
                    bridge::Responder(1, "", [&replies](std::string reply) {
                      replies.push_back(std::move(reply));
                    })};
  EXPECT_TRUE(dispatch_shell_open(app, call));
  return replies;
}

TEST(ShellOpen, OpensWebMailAndPhoneAddressesInTheDefaultHandler) {
  testing::FakeApp app;
  for (const char* path : {"https://example.org/a b", "HTTP://Example.org",
                           "mailto:someone@example.org", "tel:+4930123456"}) {
    EXPECT_EQ(open(app, std::string(R"({"path":")") + path + R"("})"),
              std::vector<std::string>{bridge::reply_value(1, "null")})
        << path;
  }
  // The handler gets the address as parsed.
  EXPECT_EQ(app.opened_urls,
            (std::vector<std::string>{"https://example.org/a%20b", "http://example.org/",
                                      "mailto:someone@example.org", "tel:+4930123456"}));
}

TEST(ShellOpen, RefusesEverythingElseAndOpensNothing) {
  testing::FakeApp app;
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {R"({"path":"file:///etc/passwd"})",
       "Refusing to open file:///etc/passwd: only http, https, mailto and tel addresses are "
       "opened"},
      {R"({"path":"/usr/bin/xterm"})", "Refusing to open /usr/bin/xterm: not an absolute address"},
      {R"j({"path":"javascript:alert(1)"})j",
       "Refusing to open javascript:alert(1): only http, https, mailto and tel addresses are "
       "opened"},
      {R"({"path":"  file:///tmp/x"})",
       "Refusing to open   file:///tmp/x: only http, https, mailto and tel addresses are opened"},
      {R"({"path":"ftp://example.org/"})",
       "Refusing to open ftp://example.org/: only http, https, mailto and tel addresses are "
       "opened"},
      {R"({"path":"https://example.org/","with":"xterm"})",
       "Refusing to open https://example.org/ with xterm: only the default handler is used"},
      {R"({})", "command plugin:shell|open missing required key path"},
      {R"({"path":1})",
       "invalid args `path` for command `plugin:shell|open`: invalid type: integer `1`, expected a "
       "string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open(app, c.args), std::vector<std::string>{bridge::reply_error(1, c.error)})
        << c.args;
  }
  EXPECT_TRUE(app.opened_urls.empty());
  EXPECT_EQ(open(app, R"({"path":"https://example.org/","with":null})"),
            std::vector<std::string>{bridge::reply_value(1, "null")});
}

}  // namespace
}  // namespace vimo::shell
