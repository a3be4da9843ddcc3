/*
 * Drives the window and print commands through a command table against a fake application with two
 * open windows, vimo and vimo-2. The fixture's call method dispatches a command as if vimo had
 * sent it and gathers the answers in replies, in order. The tests compare that list with the
 * expected answers and read the state recorded on the fake windows. A command acts on the window
 * named by its label argument, or on the caller when the label is absent or null.
 */
#include "shell/commands/window_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_shell.h"
#include "shell/bridge/protocol.h"

namespace vimo::shell {
namespace {

using testing::FakeApp;

class WindowCommandsTest : public ::testing::Test {
 protected:
  // Runs after the members are initialised, so the table exists before the windows do; the
  // commands have to find their window when they are called.
  WindowCommandsTest() {
    for (const char* label : {"vimo", "vimo-2"}) {
      WindowSpec spec;
      spec.label = label;
      spec.url = "https://app.example/";
      (void)app.create_window(std::move(spec));
    }
  }

  // Runs one call from "vimo" (the window open under that label, else `caller`); returns whether
  // it was recognised.
  bool call(std::string command, std::string args,
            const std::shared_ptr<shell::Window>& caller = nullptr) {
    // Without a caller, the call carries the window that holds the label vimo at this moment. A
    // test that passes an older pointer imitates a call sent before that window closed.
    bridge::Call c{
        std::move(command), std::move(args), "vimo",
        bridge::Responder("", [this](std::string reply) { replies.push_back(std::move(reply)); }),
        caller ? caller : app.window("vimo")};
    const bool recognised = table.dispatch(c, app.executor());
    // A name the table does not know must leave the call unanswered, so that another handler can
    // still answer it. The fixture then answers in that handler's place.
    if (!recognised) {
      EXPECT_FALSE(c.responder.answered());
      c.responder.resolve("\"left for the bridge\"");
    }
    return recognised;
  }

  // The label must belong to a window the fake knows, because the pointer is dereferenced without
  // a check.
  testing::FakeWindow& window(std::string_view label) { return *app.fake_window(label); }

  // Must stay declared before table, whose initialiser uses it: members are initialised in order
  // of declaration.
  FakeApp app;
  bridge::CommandTable table{{window_commands(app)}};
  std::vector<std::string> replies;
};

TEST_F(WindowCommandsTest, ActOnTheNamedWindowOrTheCaller) {
  EXPECT_TRUE(call("plugin:window|set_fullscreen", R"({"label":"vimo-2","value":true})"));
  EXPECT_TRUE(window("vimo-2").fullscreen);
  EXPECT_FALSE(window("vimo").fullscreen);
  EXPECT_TRUE(call("plugin:window|is_fullscreen", R"({"label":"vimo-2"})"));
  // The null label falls back to the caller vimo, which is not fullscreen, so this answers false
  // where the call before it answered true for vimo-2.
  EXPECT_TRUE(call("plugin:window|is_fullscreen", R"({"label":null})"));
  EXPECT_TRUE(call("plugin:window|maximize", "{}"));
  EXPECT_TRUE(window("vimo").maximized);
  // The first toggle undoes the maximize above and the second brings it back, so both directions
  // are covered.
  EXPECT_TRUE(call("plugin:window|toggle_maximize", "{}"));
  EXPECT_FALSE(window("vimo").maximized);
  EXPECT_TRUE(call("plugin:window|toggle_maximize", "{}"));
  EXPECT_TRUE(window("vimo").maximized);
  EXPECT_TRUE(call("plugin:window|minimize", R"({"label":"vimo"})"));
  EXPECT_TRUE(window("vimo").minimized);
  EXPECT_TRUE(call("plugin:window|set_resizable", R"({"value":false})"));
  EXPECT_FALSE(window("vimo").resizable);
  EXPECT_TRUE(call("plugin:window|close", R"({"label":"vimo-2"})"));
  EXPECT_TRUE(window("vimo-2").close_requested);
  EXPECT_FALSE(window("vimo").close_requested);
  const std::string null = bridge::reply_value("null");
  // One reply for each of the nine calls, in call order; only the two is_fullscreen calls return
  // something other than null.
  EXPECT_EQ(replies, (std::vector<std::string>{null, bridge::reply_value("true"),
                                               bridge::reply_value("false"), null, null, null, null,
                                               null, null}));
}

// The call carries its window, not a label to look up again: a window that closed while its call
// was on the way is gone for it, even when a new window took its label meanwhile.
TEST_F(WindowCommandsTest, ACallerThatClosedMeanwhileIsNotFound) {
  // Holding this pointer keeps the old window object alive after its label has passed to the new
  // one, so its state can still be read at the end.
  auto caller = app.window("vimo");
  window("vimo").closed = true;
  WindowSpec spec;
  spec.label = "vimo";
  spec.url = "https://app.example/";
  (void)app.create_window(std::move(spec));
  // Without two distinct windows the rest would prove nothing, so the test stops here if the label
  // still leads to the old one.
  ASSERT_NE(app.window("vimo"), caller);
  // With no label the command uses the window the call carries, which is closed, and fails. The
  // next call names the label, which is looked up afresh and finds the new window, so it succeeds
  // although its caller is closed.
  EXPECT_TRUE(call("plugin:window|maximize", "{}", caller));
  EXPECT_TRUE(call("plugin:window|maximize", R"({"label":"vimo"})", caller));
  EXPECT_EQ(replies, (std::vector<std::string>{bridge::reply_error("window not found"),
                                               bridge::reply_value("null")}));
  EXPECT_FALSE(dynamic_cast<testing::FakeWindow&>(*caller).maximized);
  EXPECT_TRUE(window("vimo").maximized);
}

TEST_F(WindowCommandsTest, ArgumentErrorsAndUnknownWindowsChangeNothing) {
  struct Case {
    const char* command;
    const char* args;
    std::string error;
  };
  const Case cases[] = {
      {"plugin:window|set_fullscreen", R"({"label":"vimo"})",
       "command plugin:window|set_fullscreen missing required key value"},
      {"plugin:window|set_fullscreen", R"({"value":"yes"})",
       "invalid args `value` for command `plugin:window|set_fullscreen`: invalid type: string "
       "\"yes\", expected a boolean"},
      {"plugin:window|maximize", R"({"label":5})",
       "invalid args `label` for command `plugin:window|maximize`: invalid type: integer `5`, "
       "expected a string"},
      {"plugin:window|maximize", R"({"label":"vimo-9"})", "window not found"},
  };
  for (const Case& c : cases) {
    // Leaves just the current case's answer in the list for the comparison below.
    replies.clear();
    // Bad arguments and unknown labels still count as recognised: the command answers with an
    // error and does not pass the call on.
    EXPECT_TRUE(call(c.command, c.args)) << c.command << " " << c.args;
    EXPECT_EQ(replies, std::vector<std::string>{bridge::reply_error(c.error)})
        << c.command << " " << c.args;
  }
  EXPECT_FALSE(window("vimo").fullscreen);
  EXPECT_FALSE(window("vimo").maximized);
}

TEST_F(WindowCommandsTest, DragThemeAndPrint) {
  // The button is not down yet, so this call is refused; drags therefore ends at 1 after two
  // calls.
  EXPECT_TRUE(call("plugin:window|start_dragging", "{}"));
  window("vimo").button_down = true;
  EXPECT_TRUE(call("plugin:window|start_dragging", "{}"));
  EXPECT_EQ(window("vimo").drags, 1);
  // Only vimo-2 is changed, so the caller still reports the light theme.
  window("vimo-2").theme = Theme::Dark;
  EXPECT_TRUE(call("plugin:window|theme", "{}"));
  EXPECT_TRUE(call("plugin:window|theme", R"({"label":"vimo-2"})"));
  // The dialog opens after the answer, from the main loop.
  EXPECT_TRUE(call("plugin:webview|print", R"({"label":"vimo-2"})"));
  EXPECT_EQ(window("vimo-2").view.prints, 0);
  // Runs the work queued on the fake clock, which is when the print takes place.
  app.clock.run_until_idle();
  EXPECT_EQ(window("vimo-2").view.prints, 1);
  EXPECT_EQ(replies, (std::vector<std::string>{
                         bridge::reply_error("no mouse button is down in the window"),
                         bridge::reply_value("null"), bridge::reply_value("\"light\""),
                         bridge::reply_value("\"dark\""), bridge::reply_value("null")}));
}

// Names are matched exactly, including case: "Close" is not taken although "close" is a command.
// The call method also checks that these calls were left unanswered.
TEST_F(WindowCommandsTest, LeavesOtherNamesToTheBridge) {
  for (const char* name : {"plugin:webview|internal_toggle_devtools", "plugin:window|set_title",
                           "plugin:window|Close", "set_zoom"}) {
    EXPECT_FALSE(call(name, "{}")) << name;
  }
}

}  // namespace
}  // namespace vimo::shell
