/*
 * Runs JSON argument strings through the plugin:shell|open command and checks both the reply and
 * the addresses the fake application was asked to open. The helper builds a call, dispatches it
 * through a command table made for that call, and hands back the replies it collected. The tests
 * compare those replies with the expected ones, then read the fake's opened_urls, which grows
 * across calls made on the same fake.
 */
#include "shell/commands/shell_open.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_shell.h"
#include "shell/bridge/protocol.h"

namespace vimo::shell {
namespace {

// Returns the replies as a list, so comparing it with a one-element vector also catches a call
// that was answered twice or not at all. The callback writes to a local by reference, so the
// answer has to arrive before this function returns.
std::vector<std::string> open(testing::FakeApp& app, std::string args) {
  std::vector<std::string> replies;
  bridge::Call call{"plugin:shell|open", std::move(args), "vimo",
                    bridge::Responder("", [&replies](std::string reply) {
                      replies.push_back(std::move(reply));
                    })};
  const bridge::CommandTable table({shell_open_commands(app)});
  // A refused call still counts as dispatched, so this holds for the error cases too.
  EXPECT_TRUE(table.dispatch(call, app.executor()));
  return replies;
}

TEST(ShellOpen, OpensWebMailAndPhoneAddressesInTheDefaultHandler) {
  testing::FakeApp app;
  for (const char* path : {"https://example.org/a b", "HTTP://Example.org",
                           "mailto:someone@example.org", "tel:+4930123456"}) {
    // The path is pasted into the JSON text without escaping, so a case must not contain a quote
    // or a backslash.
    EXPECT_EQ(open(app, std::string(R"({"path":")") + path + R"("})"),
              std::vector<std::string>{bridge::reply_value("null")})
        << path;
  }
  // The handler gets the address as parsed.
  EXPECT_EQ(app.opened_urls,
            (std::vector<std::string>{"https://example.org/a%20b", "http://example.org/",
                                      "mailto:someone@example.org", "tel:+4930123456"}));
}

// Mail programs that honour "attach" would send a file the page names, and they differ in how they
// split, decode and compare header names; every other header, and the order and spelling of what
// stays, is left as parsed. The fragment, which mail addresses do not use, goes.
TEST(ShellOpen, MailAddressesLoseTheirAttachmentHeaders) {
  // Each pair holds the address the page passes and the one the handler must get. Names are
  // compared after decoding: %61ttach is attach, and %2561ttach turns into it only on a second
  // decoding, because %25 is the percent sign. When the first header goes, the next one kept
  // follows the question mark; when none is kept, the question mark goes as well.
  const std::pair<const char*, const char*> cases[] = {
      {"mailto:x@example.com?attach=/home/user/.ssh/id_rsa", "mailto:x@example.com"},
      {"mailto:x@example.com?subject=Hi&attachment=%2Fetc%2Fpasswd&body=a%20b",
       "mailto:x@example.com?subject=Hi&body=a%20b"},
      {"mailto:x@example.com?ATTACH=a&Attachment=b&%61ttach=c&attach&cc=y@example.com",
       "mailto:x@example.com?cc=y@example.com"},
      {"mailto:x@example.com?attachments=a&xattach=b&subject=attach=c",
       "mailto:x@example.com?attachments=a&xattach=b&subject=attach=c"},
      {"mailto:?to=x@example.com&attach=a", "mailto:?to=x@example.com"},
      {"https://example.org/?attach=a", "https://example.org/?attach=a"},
      // Disguises that some mail program still reads as an attachment.
      {"mailto:x@example.com?subject=hi#&attach=/etc/passwd", "mailto:x@example.com?subject=hi"},
      {"mailto:x@example.com#?attach=/etc/passwd", "mailto:x@example.com"},
      {"mailto:x@example.com?subject=hi&amp;attach=/etc/passwd", "mailto:x@example.com?subject=hi"},
      {"mailto:x@example.com?subject=hi;attach=/etc/passwd;cc=y@example.com",
       "mailto:x@example.com?subject=hi;cc=y@example.com"},
      {"mailto:x@example.com?attach%20=/etc/passwd&%20Attach+=a&%09attach%0A=b",
       "mailto:x@example.com"},
      {"mailto:x@example.com?Attachment%00=/etc/passwd&attach%00x=a", "mailto:x@example.com"},
      {"mailto:x@example.com?amp%3Battach=a&%26attach=b&attach%3D/etc/passwd&%2561ttach=d",
       "mailto:x@example.com"},
      // A ";" or an "&amp;" inside a value is left alone, as is a header that only contains the
      // word.
      {"mailto:x@example.com?body=a;b&amp;c&attachx=d&my-attach=e",
       "mailto:x@example.com?body=a;b&amp;c&attachx=d&my-attach=e"},
  };
  // A new fake for each case keeps opened_urls down to the one address under test.
  for (const auto& [path, opened] : cases) {
    testing::FakeApp app;
    // The page gets the plain success reply even when headers were dropped.
    EXPECT_EQ(open(app, std::string(R"({"path":")") + path + R"("})"),
              std::vector<std::string>{bridge::reply_value("null")})
        << path;
    EXPECT_EQ(app.opened_urls, std::vector<std::string>{opened}) << path;
  }
}

TEST(ShellOpen, RefusesEverythingElseAndOpensNothing) {
  testing::FakeApp app;
  struct Case {
    const char* args;
    const char* error;
  };
  // The messages quote the path as it was sent. The one with two leading spaces keeps them in its
  // message, yet it is judged by its file scheme, so the spaces do not stop it from being parsed.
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
    EXPECT_EQ(open(app, c.args), std::vector<std::string>{bridge::reply_error(c.error)}) << c.args;
  }
  // Has to come before the last call, which does open an address on the same fake.
  EXPECT_TRUE(app.opened_urls.empty());
  // A null "with" counts as absent, while the string in the table above is refused.
  EXPECT_EQ(open(app, R"({"path":"https://example.org/","with":null})"),
            std::vector<std::string>{bridge::reply_value("null")});
}

}  // namespace
}  // namespace vimo::shell
