/*
 * Runs the app's commands through a real CommandTable against a fake app, and checks the replies
 * together with what the windows, files, badge and notifications end up with. The fixture fills a
 * CommandContext with pointers into the fake app and with small recording functions, builds the
 * table from it and opens three windows. Its call() helper dispatches one command, drains the
 * executor and leaves the reply in a shared list, so most tests read as call, then compare. Tests
 * that need a different setup change the context or the fake between calls.
 */
#include "app/commands/dispatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_shell.h"
#include "shell/bridge/arguments.h"
#include "shell/bridge/protocol.h"
#include "temp_dir.h"

namespace vimo::commands {
namespace {

using testing::FakeApp;
using testing::FakeWindow;

using vimo::testing::read_file;

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : app(folder.path()) {
    // These point into `app`, so the fake has to outlive both the context and the table built from
    // it.
    context.app = &app;
    context.paths = &app.facilities.paths;
    context.desktop = &app.facilities.desktop;
    context.window_states = &app.facilities.window_states;
    context.http_transfer = app.facilities.http_transfer;
    // The navigation hooks only note what was asked and for which window, for example "reload
    // vimo-2".
    context.reload_webview = [this](shell::Window& w) {
      navigations.push_back("reload " + w.label());
    };
    context.history_step = [this](shell::Window& w, shell::HistoryDirection d) {
      navigations.push_back((d == shell::HistoryDirection::Back ? "back " : "forward ") +
                            w.label());
    };
    context.navigate_home = [this](shell::Window& w) {
      navigations.push_back("home " + w.label());
    };
    // Reads the member at the time of the call, so a test can switch it between two calls.
    context.first_window_fullscreen = [this] { return first_window_fullscreen; };
    // Tests fill in further fields of `context` after this line and the commands see them, so the
    // table works on this very object and not on a snapshot.
    table = bridge::CommandTable({app_commands(context)});
    for (const char* label : {"vimo", "vimo-2", "vimo-popup-1"}) {
      shell::WindowSpec spec;
      spec.label = label;
      spec.url = "https://app.example/";
      (void)app.create_window(std::move(spec));
    }
  }
  // Dispatches one call from `label` and runs what it posted; returns whether it was recognised.
  bool call(std::string command, std::string args = "{}", std::string label = "vimo") {
    // Looked up first, because `label` is moved into the Call below.
    auto caller = app.window(label);
    bridge::Call c{
        std::move(command), std::move(args), std::move(label),
        bridge::Responder("", [this](std::string reply) { replies.push_back(std::move(reply)); }),
        caller};
    const bool recognised = table.dispatch(c, app.executor());
    if (!recognised) {
      // Has to be read before the helper answers in the bridge's place; afterwards it would always
      // count as answered. The answer itself keeps the responder from adding its own "was not
      // answered" rejection when `c` is destroyed.
      unanswered_after_refusal = !c.responder.answered();
      c.responder.resolve("\"left for the bridge\"");
    }
    // Commands that run as tasks have only been queued by now; this finishes them, so the caller
    // can compare replies straight away.
    app.clock.run_until_idle();
    return recognised;
  }

  FakeWindow& window(std::string_view label) { return *app.fake_window(label); }
  std::filesystem::path color_file() { return *app.app_data_dir() / kTitleBarColorFile; }

  // Declared before `app`, which takes its path on construction. Members are destroyed in reverse,
  // so the folder is still there while the fake app shuts down.
  testing::TempDir folder;
  FakeApp app;
  CommandContext context;
  bridge::CommandTable table;
  std::vector<std::string> replies;
  std::vector<std::string> navigations;
  bool first_window_fullscreen = false;
  bool unanswered_after_refusal = false;
};

const std::string kNull = bridge::reply_value("null");
std::string rejected(std::string_view text) {
  return bridge::reply_error(text);
}

TEST_F(DispatcherTest, ArgumentErrorsUseTheShellTextsAndRunNothing) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // Keys are matched with their case, so "Percent" counts as missing. Fields are read in
  // declaration order: with only a wrong `blue`, the missing `red` is reported. A whole number
  // outside 0 to 255 is an invalid value, while 1.5 is an invalid type.
  const Case cases[] = {
      {"set_zoom", "{}", "command set_zoom missing required key percent"},
      {"set_zoom", R"({"Percent":150})", "command set_zoom missing required key percent"},
      {"set_zoom", "[150]",
       "invalid args `args` for command `set_zoom`: invalid type: sequence, expected a map"},
      {"set_zoom", R"({"percent":"150"})",
       "invalid args `percent` for command `set_zoom`: invalid type: string \"150\", expected f64"},
      {"set_zoom", R"({"percent":null})",
       "invalid args `percent` for command `set_zoom`: invalid type: null, expected f64"},
      {"webview_navigate", "{}", "command webview_navigate missing required key action"},
      {"webview_navigate", R"({"action":5})",
       "invalid args `action` for command `webview_navigate`: invalid type: integer `5`, expected "
       "a string"},
      {"set_title_bar_color", R"({"green":1,"blue":2})",
       "command set_title_bar_color missing required key red"},
      {"set_title_bar_color", R"({"red":1,"blue":2})",
       "command set_title_bar_color missing required key green"},
      {"set_title_bar_color", R"({"red":256,"green":0,"blue":0})",
       "invalid args `red` for command `set_title_bar_color`: invalid value: integer `256`, "
       "expected u8"},
      {"set_title_bar_color", R"({"red":-1,"green":0,"blue":0})",
       "invalid args `red` for command `set_title_bar_color`: invalid value: integer `-1`, "
       "expected u8"},
      {"set_title_bar_color", R"({"red":0,"green":1.5,"blue":0})",
       "invalid args `green` for command `set_title_bar_color`: invalid type: floating point "
       "`1.5`, expected u8"},
      {"set_title_bar_color", R"({"blue":"x"})",
       "command set_title_bar_color missing required key red"},
      {"update_theme_mode", "{}", "command update_theme_mode missing required key mode"},
      {"update_theme_mode", R"({"mode":true})",
       "invalid args `mode` for command `update_theme_mode`: invalid type: boolean `true`, "
       "expected a string"},
      {"download_file", "{}", "command download_file missing required key params"},
      {"download_file", R"({"params":{"url":"https://app.example/f"}})",
       "invalid args `params` for command `download_file`: missing field `filename`"},
      {"download_file", R"({"params":"https://app.example/f"})",
       "invalid args `params` for command `download_file`: invalid type: string "
       "\"https://app.example/f\", expected struct DownloadFileParams"},
  };
  for (const Case& c : cases) {
    replies.clear();
    // A call with bad arguments still counts as recognised: the name was found, and the command
    // itself gives the rejection.
    EXPECT_TRUE(call(c.command, c.args)) << c.command << " " << c.args;
    EXPECT_EQ(replies, std::vector<std::string>{rejected(c.error)}) << c.command << " " << c.args;
  }
  // From here on the checks look for side effects: none of the refused calls may have touched a
  // window, the colour file or the navigation hooks.
  EXPECT_EQ(window("vimo").view.zoom_factor, 1);
  EXPECT_FALSE(window("vimo").background);
  EXPECT_EQ(window("vimo").theme, shell::Theme::System);
  EXPECT_TRUE(navigations.empty());
  EXPECT_FALSE(std::filesystem::exists(color_file()));
  // A download refused for its arguments shows nothing, not even its start toast.
  EXPECT_TRUE(window("vimo").view.scripts.empty());
  EXPECT_EQ(app.clock.spawned(), 0u);
}

TEST(ZoomFactor, IsThePercentageKeptWithinBounds) {
  // The percentage is divided by 100 and held between 0.3 and 2.0: 150 gives 1.5, 29.99 would give
  // 0.2999 and becomes 0.3, and 500 would give 5 and becomes 2.
  const std::pair<double, double> cases[] = {{10, 0.3},  {30, 0.3},  {29.99, 0.3}, {100, 1.0},
                                             {150, 1.5}, {200, 2.0}, {500, 2.0},   {-50, 0.3}};
  for (const auto& [percent, factor] : cases)
    EXPECT_DOUBLE_EQ(zoom_factor(percent), factor) << percent;
}

TEST_F(DispatcherTest, SetZoomZoomsTheCallingWebView) {
  EXPECT_TRUE(call("set_zoom", R"({"percent":150})", "vimo-2"));
  // 500 percent is no error: it is cut to 2.0 and answered like any other zoom.
  EXPECT_TRUE(call("set_zoom", R"({"percent":500})", "vimo"));
  EXPECT_EQ(window("vimo-2").view.zoom_factor, 1.5);
  EXPECT_EQ(window("vimo").view.zoom_factor, 2.0);
  EXPECT_EQ(replies, (std::vector<std::string>{kNull, kNull}));
}

TEST_F(DispatcherTest, WebviewNavigateRunsTheHelperOfItsAction) {
  const std::pair<const char*, const char*> cases[] = {{"reload", "reload vimo-2"},
                                                       {"back", "back vimo-2"},
                                                       {"forward", "forward vimo-2"},
                                                       {"home", "home vimo-2"}};
  for (const auto& [action, expected] : cases) {
    navigations.clear();
    replies.clear();
    EXPECT_TRUE(call("webview_navigate", std::string(R"({"action":")") + action + "\"}", "vimo-2"));
    EXPECT_EQ(navigations, std::vector<std::string>{expected});
    EXPECT_EQ(replies, std::vector<std::string>{kNull});
  }
  // Actions are compared exactly, so a capital letter, an empty text or a leading blank is
  // unknown. The error quotes the action as received, which makes such a blank visible.
  for (const char* action : {"Reload", "", " home"}) {
    replies.clear();
    EXPECT_TRUE(call("webview_navigate", std::string(R"({"action":")") + action + "\"}"));
    EXPECT_EQ(replies,
              std::vector<std::string>{rejected(std::string("Unknown webview_navigate action '") +
                                                action + "' (expected reload|back|forward|home)")});
  }
  // The one entry left is "home vimo-2" from the last round above, since this loop does not clear
  // the list; the unknown actions added nothing.
  EXPECT_EQ(navigations.size(), 1u);
}

TEST_F(DispatcherTest, SetTitleBarColorRemembersOnlyTheMainWindowsColour) {
  EXPECT_TRUE(call("set_title_bar_color", R"({"red":10,"green":20,"blue":30})", "vimo-2"));
  EXPECT_EQ(window("vimo-2").background, (shell::Rgba{10, 20, 30, 255}));
  // The window has its new colour, but nothing was written, because only "vimo" is remembered.
  EXPECT_FALSE(std::filesystem::exists(color_file()));

  EXPECT_TRUE(call("set_title_bar_color", R"({"red":32,"green":33,"blue":36})", "vimo"));
  EXPECT_EQ(window("vimo").background, (shell::Rgba{32, 33, 36, 255}));
  EXPECT_EQ(read_file(color_file()), "32,33,36");

  EXPECT_TRUE(call("set_title_bar_color", R"({"red":0,"green":0,"blue":0})", "vimo"));
  // The shorter text replaces the longer "32,33,36" completely, with no old bytes left at the end.
  EXPECT_EQ(read_file(color_file()), "0,0,0");
  EXPECT_EQ(replies, (std::vector<std::string>{kNull, kNull, kNull}));
}

TEST_F(DispatcherTest, SetTitleBarColorStillAnswersWhenTheColourCannotBeRemembered) {
  std::filesystem::create_directories(app.root / "data");
  // A plain file now stands where the data folder belongs, so the folder cannot be created and
  // saving the colour must fail.
  std::ofstream(app.root / "data" / "app.id") << "a file where the folder should be";
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(call("set_title_bar_color", R"({"red":1,"green":2,"blue":3})", "vimo"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(window("vimo").background, (shell::Rgba{1, 2, 3, 255}));
  EXPECT_EQ(replies, std::vector<std::string>{kNull});
  // rfind with position 0 tests for a prefix; the rest of the line depends on the system's error
  // text. The failure is only logged, and the page still gets its normal answer.
  EXPECT_EQ(log.rfind("[Vimo] Could not remember the title bar color: ", 0), 0u) << log;
}

TEST_F(DispatcherTest, SetTitleBarColorReplacesAPlantedLinkInsteadOfWritingThroughIt) {
  const auto victim = app.root / "victim";
  std::filesystem::create_directories(color_file().parent_path());
  std::ofstream(victim) << "precious";
  // The path of the colour file now leads to `victim`, so a plain open and write would overwrite
  // that file.
  std::filesystem::create_symlink(victim, color_file());
  EXPECT_TRUE(call("set_title_bar_color", R"({"red":4,"green":5,"blue":6})", "vimo"));
  EXPECT_EQ(read_file(victim), "precious");
  // Checked before the permissions, because status() follows links and would otherwise describe
  // the target. The new file is readable and writable by its owner alone.
  EXPECT_FALSE(std::filesystem::is_symlink(color_file()));
  EXPECT_EQ(read_file(color_file()), "4,5,6");
  EXPECT_EQ(std::filesystem::status(color_file()).permissions(), std::filesystem::perms(0600));
}

TEST(TitleBarColorText, IsThreeDecimalsWithoutPaddingOrLineEnd) {
  EXPECT_EQ(title_bar_color_text({32, 33, 36, 255}), "32,33,36");
  EXPECT_EQ(title_bar_color_text({0, 0, 0, 255}), "0,0,0");
  // The alpha value of 0 does not show up in the text; only red, green and blue are kept.
  EXPECT_EQ(title_bar_color_text({255, 5, 100, 0}), "255,5,100");
}

TEST_F(DispatcherTest, UpdateThemeModeSetsEveryWindowFromATask) {
  // Dispatched by hand instead of through call(), which would drain the executor and hide the
  // state between dispatch and task.
  bridge::Call c{
      "update_theme_mode", R"({"mode":"dark"})", "vimo-2",
      bridge::Responder("", [this](std::string reply) { replies.push_back(std::move(reply)); })};
  EXPECT_TRUE(table.dispatch(c, app.executor()));
  // The command was recognised, but its work is still queued: no reply yet and no window changed.
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(window("vimo").theme, shell::Theme::System);
  app.clock.run_until_idle();
  for (const char* label : {"vimo", "vimo-2", "vimo-popup-1"})
    EXPECT_EQ(window(label).theme, shell::Theme::Dark);
  EXPECT_EQ(replies, std::vector<std::string>{kNull});

  // Only the exact text "dark" means dark; anything else here, even "DARK" or an empty text, gives
  // the light theme.
  for (const char* mode : {"light", "Dark", " dark", "DARK", ""}) {
    call("update_theme_mode", std::string(R"({"mode":")") + mode + "\"}");
    // Sets dark in between, so that the Light seen below comes from the last call and is not left
    // over from an earlier one.
    call("update_theme_mode", R"({"mode":"dark"})");
    call("update_theme_mode", std::string(R"({"mode":")") + mode + "\"}");
    EXPECT_EQ(window("vimo-popup-1").theme, shell::Theme::Light) << mode;
  }
}

TEST_F(DispatcherTest, QuitAppSavesTheWindowStateAndExitsWithZero) {
  EXPECT_TRUE(call("quit_app"));
  first_window_fullscreen = true;
  EXPECT_TRUE(call("quit_app", R"({"ignored":1})"));
  // The second save has 32 more than the first, 63 against 31, because the first window was
  // fullscreen by then.
  EXPECT_EQ(app.saved_state_flags, (std::vector<unsigned>{31, 63}));
  // The fake only records the exit status, which is why the test can quit twice and carry on.
  EXPECT_EQ(app.exit_status, 0);
  EXPECT_EQ(replies, (std::vector<std::string>{kNull, kNull}));
}

TEST_F(DispatcherTest, NotificationAndBadgeCommandsReachTheObjectsOfSetup) {
  // The context has no badge object yet, and the command answers with a rejection instead of using
  // a null pointer.
  EXPECT_TRUE(call("clear_dock_badge"));
  EXPECT_EQ(replies, std::vector<std::string>{rejected("the launcher badge is not set up")});

  notify::Notifications notifications(app.notifications, app.clock,
                                      [this](std::string_view label) { return app.window(label); });
  notify::DockBadge badge(app.badge);
  context.notifications = &notifications;
  context.dock_badge = &badge;
  replies.clear();
  EXPECT_TRUE(call("send_notification",
                   R"({"params":{"id":"n1","title":"T","body":"B","icon":""}})", "vimo-2"));
  app.notifications.answer_shows({});
  EXPECT_TRUE(call("close_notification", R"({"id":"n1"})", "vimo-2"));
  for (const char* command :
       {"increment_dock_badge", "set_dock_badge", "set_dock_badge_label", "clear_dock_badge"}) {
    // One argument record serves all four commands, as keys that a command does not read are
    // ignored.
    EXPECT_TRUE(call(command, R"({"count":2,"label":"x"})")) << command;
  }
  EXPECT_EQ(replies, (std::vector<std::string>{
                         bridge::reply_value(R"({"nativeClick":false,"suppressed":false})"), kNull,
                         kNull, kNull, kNull, kNull}));
  ASSERT_EQ(app.notifications.shown.size(), 1u);
  // The window's label is put in front of the page's id, so the same "n1" from two windows stays
  // apart; closing has to build the same identifier to withdraw it.
  EXPECT_EQ(app.notifications.shown[0].identifier, "vimo-2|n1");
  EXPECT_EQ(app.notifications.withdrawn, std::vector<std::string>{"vimo-2|n1"});
  EXPECT_EQ(app.badge.updates.size(), 4u);
  // clear_dock_badge ran last, so the final update is the default state with nothing to show.
  EXPECT_EQ(app.badge.updates.back(), shell::LauncherBadgeState{});
}

TEST_F(DispatcherTest, LeavesOtherNamesToTheBridgeUnanswered) {
  // Names must match to the letter: a capital or a trailing blank makes a different name. The
  // table reports these as unknown and leaves the responder untouched, so the bridge can still
  // send its own "not found".
  for (const char* name : {"Quit_app", "quit_app ", "Send_notification", "set_dock_badge ",
                           "plugin:window|close", ""}) {
    replies.clear();
    EXPECT_FALSE(call(name)) << name;
    EXPECT_TRUE(unanswered_after_refusal) << name;
  }
  // "Quit_app" and "quit_app " did not quit the app.
  EXPECT_FALSE(app.exit_status);
}

TEST_F(DispatcherTest, RevealDownloadShowsTheLastFinishedOne) {
  // Starts out empty and is not yet linked to the context, which gives two different ways of
  // having nothing to show; both get the same text.
  download::LastDownload last;
  EXPECT_TRUE(call("reveal_download"));  // no memory at all
  context.last_download = &last;
  EXPECT_TRUE(call("reveal_download"));  // nothing finished yet
  last.set("/home/u/Downloads/a.pdf");
  // Only the latest path is kept, so a.pdf is not revealed below.
  last.set("/home/u/Downloads/b.pdf");
  EXPECT_TRUE(call("reveal_download"));
  EXPECT_TRUE(call("reveal_download"));  // the memory is kept
  app.refuse_reveal = true;
  EXPECT_TRUE(call("reveal_download"));
  EXPECT_EQ(replies, (std::vector<std::string>{rejected("No finished download to show"),
                                               rejected("No finished download to show"), kNull,
                                               kNull, rejected("no file manager")}));
  // Three entries for two successes and one refusal: the fake notes the path even when it refuses,
  // which shows that the request got that far.
  EXPECT_EQ(app.revealed, std::vector<std::string>(3, "/home/u/Downloads/b.pdf"));
}

TEST_F(DispatcherTest, AnswersACallWhoseWindowHasGone) {
  // The window goes away before the call is dispatched. The command must still answer, with an
  // error that names the label, rather than touch a window that is gone.
  window("vimo-2").closed = true;
  EXPECT_TRUE(call("set_zoom", R"({"percent":120})", "vimo-2"));
  EXPECT_EQ(replies, std::vector<std::string>{rejected("window `vimo-2` not found")});
}

TEST(Arguments, KeepTheLastOfARepeatedKey) {
  struct Zoom {
    double percent = 0;
  };
  static const auto type = json::RecordType<Zoom>("Zoom").field("percent", &Zoom::percent);
  // The first `percent` is a string and would be a type error if it were read. Only the last one,
  // 150, is matched against the field, so the record is accepted.
  auto args = bridge::read_arguments("set_zoom", R"({"percent":"x","percent":150})", type);
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->percent, 150);
}

}  // namespace
}  // namespace vimo::commands
