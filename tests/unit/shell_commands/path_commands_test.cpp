/*
 * Tests path handling on two levels: the string functions themselves, then the commands through
 * which a page reaches them. The expected paths follow from the text of the input, with no files
 * set up for them. For the commands, a fixture sends a name and JSON arguments through a command
 * table and captures the JSON reply, so argument checks and error wording are tested together with
 * the results.
 */
#include "shell/commands/path_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_shell.h"

namespace vimo::shell {
namespace {

// Surplus parent steps vanish at the root but are kept in a relative path: /a/b/../../.. stays at
// /, while a/../../b becomes ../b. Only a component that is exactly two dots counts as a step, so
// ..b is an ordinary name.
TEST(PathLogic, Normalize) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/./b//c/", "/a/b/c"},
      {"/a/b/../../..", "/"},
      {"a/../../b", "../b"},
      {"./a/..", "."},
      {"", "."},
      {"//", "/"},
      {"a/b/../c", "a/c"},
      {"../..", "../.."},
      {"/a/..b/c", "/a/..b/c"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(path::normalize(in), out) << in;
}

TEST(PathLogic, JoinAndResolve) {
  using Paths = std::vector<std::string>;
  EXPECT_EQ(path::join(Paths{"a", "b/", "../c"}), "a/c");
  EXPECT_EQ(path::join(Paths{"/srv", "a", "/etc", "x"}), "/etc/x");  // absolute starts anew
  EXPECT_EQ(path::join(Paths{"", "a", ""}), "a");
  EXPECT_EQ(path::join(Paths{}), ".");
  // The base folder counts only while the paths are relative: a and ../b reduce to b below it, but
  // /x in the next line replaces it.
  EXPECT_EQ(path::resolve(Paths{"a", "../b"}, "/home/u"), "/home/u/b");
  EXPECT_EQ(path::resolve(Paths{"/x", "y"}, "/home/u"), "/x/y");
  EXPECT_EQ(path::resolve(Paths{"../../../.."}, "/home/u"), "/");
}

TEST(PathLogic, NamesAndExtensions) {
  EXPECT_EQ(path::basename("/a/b.tar.gz", std::nullopt).value(), "b.tar.gz");
  EXPECT_EQ(path::basename("/a/b.tar.gz", ".gz").value(), "b.tar");
  EXPECT_EQ(path::basename("/a/dir//", std::nullopt).value(), "dir");
  EXPECT_EQ(path::basename(".gz", ".gz").value(), ".gz");  // the whole name is never cut away
  EXPECT_EQ(path::basename("/", std::nullopt).error(), "path `/` has no file name");
  // A path that ends in a parent step has no file name either, so it fails as the root does.
  EXPECT_FALSE(path::basename("a/..", std::nullopt));

  EXPECT_EQ(path::dirname("/a/b/c").value(), "/a/b");
  EXPECT_EQ(path::dirname("/a//b/").value(), "/a");
  EXPECT_EQ(path::dirname("/a").value(), "/");
  // A single relative name has an empty parent, which is a success; only the root has none and
  // gives an error.
  EXPECT_EQ(path::dirname("a").value(), "");
  EXPECT_EQ(path::dirname("/").error(), "path `/` has no parent");

  EXPECT_EQ(path::extname("/a/b.tar.gz").value(), "gz");
  EXPECT_EQ(path::extname("/a.d/b").error(), "path `/a.d/b` has no extension");
  // The dot of a hidden file starts its name, not an extension, and a dot at the end has nothing
  // after it; both are errors, not empty results.
  EXPECT_FALSE(path::extname("/a/.profile"));
  EXPECT_FALSE(path::extname("a."));
  EXPECT_TRUE(path::is_absolute("/x"));
  EXPECT_FALSE(path::is_absolute("x/"));
}

class PathCommandsTest : public ::testing::Test {
 protected:
  // This body runs after the members are built, so the commands are already in the table when root
  // is set. They have to read it at call time for the expected folders to come out.
  PathCommandsTest() { app.root = "/home/u"; }

  // The reply the page gets, without its opening brace.
  std::string call(std::string command, std::string args) {
    std::string reply;
    bridge::Call c{std::move(command), std::move(args), "vimo",
                   bridge::Responder("", [&](std::string text) { reply = std::move(text); })};
    EXPECT_TRUE(table.dispatch(c, app.executor()));
    // The reply must have arrived before dispatch returned: the responder writes into a local of
    // this method, and substr(1) throws on an empty string.
    return reply.substr(1);
  }

  // Must stay declared before table, whose initializer passes app to path_commands; members are
  // built in order of declaration.
  testing::FakeApp app;
  bridge::CommandTable table{{path_commands(app)}};
};

TEST_F(PathCommandsTest, AnswerEveryCommandOrItsArgumentError) {
  struct Case {
    const char* command;
    const char* args;
    const char* reply;
  };
  // A folder name is resolved first and the path is then joined and normalized: appConfig gives
  // /home/u/config/app.id, and x/../y.json adds only y.json. Type errors quote the value at fault,
  // which for join is the whole argument and for resolve the element 1 inside the list.
  const Case cases[] = {
      {"basename", R"({"path":"/a/b.txt","ext":".txt"})", R"("ok":true,"value":"b"})"},
      {"basename", R"({"path":"/a/b.txt","ext":null})", R"("ok":true,"value":"b.txt"})"},
      {"dirname", R"({"path":"/a/b.txt"})", R"("ok":true,"value":"/a"})"},
      {"extname", R"({"path":"b"})", R"("ok":false,"error":"path `b` has no extension"})"},
      {"is_absolute", R"({"path":"/a"})", R"("ok":true,"value":true})"},
      {"join", R"({"paths":["a","..","b\"c"]})", R"("ok":true,"value":"b\"c"})"},
      {"normalize", R"({"path":"/a/../b"})", R"("ok":true,"value":"/b"})"},
      {"resolve_directory", R"({"directory":"appConfig","path":"x/../y.json"})",
       R"("ok":true,"value":"/home/u/config/app.id/y.json"})"},
      {"resolve_directory", R"({"directory":"download"})",
       R"("ok":true,"value":"/home/u/Downloads"})"},
      {"resolve_directory", R"({"directory":"home","path":"../../etc"})",
       R"("ok":true,"value":"/etc"})"},
      // Argument errors, in the shell's words.
      {"basename", "{}",
       R"("ok":false,"error":"command plugin:path|basename missing required key path"})"},
      {"join", R"({"paths":"a"})",
       R"("ok":false,"error":"invalid args `paths` for command `plugin:path|join`: invalid type: string \"a\", expected a sequence"})"},
      {"resolve", R"({"paths":["a",1]})",
       R"("ok":false,"error":"invalid args `paths` for command `plugin:path|resolve`: invalid type: integer `1`, expected a string"})"},
      {"is_absolute", R"({"path":true})",
       R"("ok":false,"error":"invalid args `path` for command `plugin:path|is_absolute`: invalid type: boolean `true`, expected a string"})"},
      {"resolve_directory", R"({"directory":"temp"})",
       R"("ok":false,"error":"unknown directory `temp`, expected one of home, data, appData, appLocalData, appConfig, download"})"},
      {"resolve_directory", R"({"directory":"home","path":"/etc"})",
       R"("ok":false,"error":"invalid args `path` for command `plugin:path|resolve_directory`: expected a path relative to the directory"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(std::string("plugin:path|") + c.command, c.args), c.reply)
        << c.command << " " << c.args;
  }
}

TEST_F(PathCommandsTest, LeavesOtherNamesToTheBridge) {
  bridge::Call c{"plugin:path|tempdir", "{}", "vimo", bridge::Responder("", [](std::string) {})};
  EXPECT_FALSE(table.dispatch(c, app.executor()));
  EXPECT_FALSE(c.responder.answered());
  // Since dispatch returned false, answering the call is left to its caller, here the test.
  c.responder.resolve("null");
}

}  // namespace
}  // namespace vimo::shell
