/*
 * Follows a notification from its arguments to the desktop and back to the page that raised it.
 * The first tests cover the parts: id rules, the joined identifier, the argument reader and the
 * de-duplication list. The fixture then puts a Notifications object between two fake windows and a
 * fake notifier, sends commands through the real table and collects the replies. Its behaviour
 * depends on whether the service reports clicks: if not, the reply waits for the service; if so,
 * it comes at once and copies from other windows are dropped.
 */
#include "app/notify/notifications.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/notify/notification_id.h"
#include "app/notify/notify_commands.h"
#include "fake_desktop.h"
#include "fake_shell.h"
#include "shell/bridge/protocol.h"

namespace vimo::notify {
namespace {

using namespace std::chrono_literals;

// Used both for the validator and for the commands, since the page must receive the validator's
// text unchanged.
const std::string kLengthError = "Notification id must be 1-64 characters";
const std::string kCharacterError = "Notification id must be alphanumeric, '-' or '_'";

TEST(NotificationId, ValidateId) {
  struct Case {
    std::string id;
    std::string error;  // empty: accepted
  };
  // 64 characters is the last accepted length. The text with a zero byte is given its length
  // explicitly; without that it would end at the zero and pass as "a".
  const Case cases[] = {
      {"vimo-7-k3j9x0qa", ""},
      {"A_b-9", ""},
      {std::string(64, 'a'), ""},
      {std::string(65, 'a'), kLengthError},
      {"", kLengthError},
      // The length is tested before the characters.
      {std::string(65, '.'), kLengthError},
      {"a.b", kCharacterError},
      {"a b", kCharacterError},
      {"a|b", kCharacterError},
      {"caf\xc3\xa9", kCharacterError},
      {std::string("a\0b", 3), kCharacterError},
  };
  for (const auto& c : cases) {
    const Status valid = validate_id(c.id);
    // The error may be read only when validation failed.
    EXPECT_EQ(valid ? "" : valid.error(), c.error) << c.id;
  }
}

// A valid id cannot contain a bar, so the last bar always separates label and id. In "vimo|a|" the
// part after it is empty, and the identifier is refused just like "vimo|".
TEST(NotificationId, DeliveredIdentifierSplitsAtTheLastBar) {
  EXPECT_EQ(delivered_identifier("vimo-2", "vimo-7-k3j9x0qa"), "vimo-2|vimo-7-k3j9x0qa");
  auto name = split_delivered_identifier("vimo-2|vimo-7-k3j9x0qa");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->label, "vimo-2");
  EXPECT_EQ(name->id, "vimo-7-k3j9x0qa");
  for (const char* malformed : {"no-bar", "vimo|", "vimo|a.b", "vimo|a|"}) {
    EXPECT_FALSE(split_delivered_identifier(malformed)) << malformed;
  }
}

// An object may list its fields in any order, leave out silent and carry unknown fields, but not
// repeat a known one. An array goes by position and may stop after the fourth element, the icon.
TEST(NotificationParamsReader, ObjectAndArrayForms) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: read
  };
  const Case cases[] = {
      {R"({"body":"b","icon":"","id":"x","title":"t"})", nullptr},
      {R"({"id":"x","title":"t","body":"b","icon":"/i.png","silent":true,"extra":[1,{}]})",
       nullptr},
      {R"(["x","t","b","/i.png"])", nullptr},
      {R"(["x","t","b","/i.png",true])", nullptr},
      {R"({"id":"x","title":"t","body":"b"})", "missing field `icon`"},
      {R"({"id":"x","id":"y","title":"t","body":"b","icon":""})", "duplicate field `id`"},
      {R"({"id":1,"title":"t","body":"b","icon":""})",
       "invalid type: integer `1`, expected a string"},
      {R"(["x","t"])", "invalid length 2, expected struct NotificationParams with 5 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct NotificationParams"},
  };
  for (const auto& c : cases) {
    auto params = read_notification_params(c.json);
    if (!c.error) {
      ASSERT_TRUE(params) << c.json << ": " << params.error();
      // All accepted forms carry the same id and body, so one check serves both the object and the
      // array reading.
      EXPECT_EQ(params->id, "x");
      EXPECT_EQ(params->body, "b");
    } else {
      ASSERT_FALSE(params) << c.json;
      EXPECT_EQ(params.error(), c.error) << c.json;
    }
  }
  // The first value is the native click, the second the suppression.
  EXPECT_EQ(outcome_json({true, false}), R"({"nativeClick":true,"suppressed":false})");
}

// Only the same title and body from a different window within a second is a copy. A suppressed
// copy is not recorded: at 300 ms the list holds just the two entries from "vimo".
TEST(NotificationDedupeList, CopiesFromOtherWindowsWithinASecond) {
  testing::ManualExecutor clock;
  NotificationDedupe dedupe;
  EXPECT_FALSE(dedupe.suppress_or_record("T", "B", "vimo", clock.now()));
  clock.advance(300ms);
  EXPECT_TRUE(dedupe.suppress_or_record("T", "B", "vimo-2", clock.now()));
  // The same window repeating itself is shown again and recorded again.
  EXPECT_FALSE(dedupe.suppress_or_record("T", "B", "vimo", clock.now()));
  EXPECT_EQ(dedupe.size(), 2u);
  // A title and body that only join to the same text are different messages.
  EXPECT_FALSE(dedupe.suppress_or_record("T\x1f", "B", "vimo-2", clock.now()));
  EXPECT_FALSE(dedupe.suppress_or_record("T", "B2", "vimo-2", clock.now()));
  // The clock now stands at 1500 ms, so the entries from 0 and 300 ms are all older than a second
  // and only the new one remains.
  clock.advance(1200ms);
  EXPECT_FALSE(dedupe.suppress_or_record("T", "B", "vimo-2", clock.now()));
  // Entries of a second or more were dropped on the way.
  EXPECT_EQ(dedupe.size(), 1u);
}

TEST(NotificationDedupeList, HoldsAtMost64AndDropsTheOldest) {
  testing::ManualExecutor clock;
  NotificationDedupe dedupe;
  // The clock never moves in this test, so nothing expires and only the size limit can remove
  // entries.
  for (int i = 0; i < 64; ++i) {
    EXPECT_FALSE(dedupe.suppress_or_record("T" + std::to_string(i), "", "vimo", clock.now()));
  }
  EXPECT_EQ(dedupe.size(), 64u);
  // A match from another window is suppressed without being stored, so the list stays at 64 and T0
  // remains the oldest until T64 arrives.
  EXPECT_TRUE(dedupe.suppress_or_record("T0", "", "vimo-2", clock.now()));
  EXPECT_FALSE(dedupe.suppress_or_record("T64", "", "vimo", clock.now()));
  EXPECT_EQ(dedupe.size(), 64u);
  // The 65th message pushed out the first.
  EXPECT_TRUE(dedupe.suppress_or_record("T1", "", "vimo-2", clock.now()));
  EXPECT_FALSE(dedupe.suppress_or_record("T0", "", "vimo-2", clock.now()));
}

class NotificationsTest : public ::testing::Test {
 protected:
  // Windows are looked up by label when a click arrives, not in advance, so a window that has
  // since closed is simply not found.
  NotificationsTest()
      : notifications(notifier, clock,
                      [this](std::string_view label) { return app.window(label); }) {
    for (const char* label : {"vimo", "vimo-2"}) {
      shell::WindowSpec spec;
      spec.label = label;
      spec.url = "https://app.example/";
      (void)app.create_window(std::move(spec));
    }
  }

  void connect(bool clicks) {
    // Connecting only asks the service whether it reports clicks; nothing changes until the query
    // is answered. The answer is given here by hand.
    notifications.connect();
    // A failed assertion leaves only this helper, not the test that called it; it protects the
    // access to the first query.
    ASSERT_EQ(notifier.pending_queries.size(), 1u);
    notifier.pending_queries.front()(clicks);
  }

  // Runs one command from `label` as the command table does; the replies land in `replies`.
  void command(std::string name, std::string args, std::string label = "vimo") {
    // The reply may come long after this call returns, so it goes into a member and not into a
    // local.
    bridge::Call call{
        std::move(name), std::move(args), std::move(label),
        bridge::Responder("", [this](std::string reply) { replies.push_back(std::move(reply)); })};
    table.find(call.command)->run(call);
  }
  // The JSON is put together without escaping, so id, title and body must not contain quotes or
  // backslashes.
  void send(std::string label, const std::string& id, const std::string& title = "T",
            const std::string& body = "B") {
    command("send_notification",
            R"({"params":{"id":")" + id + R"(","title":")" + title + R"(","body":")" + body +
                R"(","icon":""}})",
            std::move(label));
  }

  static std::string outcome(bool native_click, bool suppressed) {
    return bridge::reply_value(outcome_json({native_click, suppressed}));
  }

  // First, so it outlives the notifier: a show still pending at the end drops its call, whose
  // responder then rejects it into `replies`.
  std::vector<std::string> replies;
  testing::FakeApp app;
  testing::ManualExecutor clock;
  testing::FakeNotifier notifier;
  // Declared after the notifier, the clock and the app it works with, so it is destroyed before
  // them.
  Notifications notifications;
  Notifications* setup = &notifications;
  bridge::CommandTable table{{notification_commands(setup)}};
};

// No connect here, so the reply has to wait until the service has answered. That way a failure can
// still be reported to the page.
TEST_F(NotificationsTest, WithoutClickReportsTheServiceAnswersFirst) {
  send("vimo", "n1");
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].identifier, "vimo|n1");
  EXPECT_EQ(notifier.shown[0].title, "T");
  EXPECT_EQ(notifier.shown[0].body, "B");
  EXPECT_FALSE(notifier.shown[0].clickable);
  EXPECT_TRUE(replies.empty());
  notifier.answer_shows({});
  EXPECT_EQ(replies, std::vector<std::string>{outcome(false, false)});

  // No de-duplication on this road; a service that is not there fails the call.
  replies.clear();
  // Same title and body from another window at the same moment: with click reports this would be
  // suppressed, here it is shown.
  send("vimo-2", "n2");
  notifier.answer_shows(fail(std::string("The name is not activatable")));
  EXPECT_EQ(notifier.shown.size(), 2u);
  EXPECT_EQ(replies, std::vector<std::string>{bridge::reply_error(
                         "Failed to show notification: The name is not activatable")});
}

// An answer of "no clicks" has the same effect as no answer yet.
TEST_F(NotificationsTest, AServiceWithoutClicksKeepsThePlainRoad) {
  connect(false);
  send("vimo", "n1");
  EXPECT_FALSE(notifier.shown.at(0).clickable);
  EXPECT_FALSE(notifications.clicks_reported());
}

// At 0 ms n1 is shown; at 300 ms m1 from the other window is a copy and is dropped. At 1500 ms n1
// has expired, so m2 is shown, and m3 is shown too because it repeats its own window.
TEST_F(NotificationsTest, WithClickReportsTheAnswerComesAtOnceAndCopiesAreSuppressed) {
  connect(true);
  send("vimo", "n1");
  EXPECT_EQ(replies, std::vector<std::string>{outcome(true, false)});
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_TRUE(notifier.shown[0].clickable);
  EXPECT_EQ(notifier.shown[0].identifier, "vimo|n1");

  clock.advance(300ms);
  send("vimo-2", "m1");
  EXPECT_EQ(replies.back(), outcome(false, true));
  EXPECT_EQ(notifier.shown.size(), 1u);

  clock.advance(1200ms);
  send("vimo-2", "m2");
  EXPECT_EQ(replies.back(), outcome(true, false));
  send("vimo-2", "m3");
  EXPECT_EQ(replies.back(), outcome(true, false));
  EXPECT_EQ(notifier.shown.size(), 3u);
  // A failure after the answer has nobody to tell but the log.
  notifier.answer_shows(fail(std::string("gone")));
  // Four sends gave four replies; the late failure must not answer any of them a second time.
  EXPECT_EQ(replies.size(), 4u);
}

// Arguments are read first and the id is checked after that, both before anything reaches the
// notifier. Fields are missed in order, so an object with only an id is told about the title.
TEST_F(NotificationsTest, ArgumentAndIdErrorsShowNothing) {
  connect(true);
  struct Case {
    const char* command;
    const char* args;
    std::string error;
  };
  const Case cases[] = {
      {"send_notification", "{}", "command send_notification missing required key params"},
      {"send_notification", R"({"params":{"id":"x"}})",
       "invalid args `params` for command `send_notification`: missing field `title`"},
      {"send_notification", R"({"params":{"id":"a.b","title":"","body":"","icon":""}})",
       kCharacterError},
      {"send_notification", R"({"params":{"id":"","title":"","body":"","icon":""}})", kLengthError},
      {"close_notification", "{}", "command close_notification missing required key id"},
      {"close_notification", R"({"id":7})",
       "invalid args `id` for command `close_notification`: invalid type: integer `7`, expected a "
       "string"},
      {"close_notification", R"({"id":"a b"})", kCharacterError},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the comparison also proves that there was exactly one reply.
    replies.clear();
    command(c.command, c.args);
    EXPECT_EQ(replies, std::vector<std::string>{bridge::reply_error(c.error)}) << c.args;
  }
  EXPECT_TRUE(notifier.shown.empty());
  EXPECT_TRUE(notifier.withdrawn.empty());
}

// The identifier is built from the label of the calling window, so a page can only withdraw its
// own notifications. An id that was never shown still counts as success.
TEST_F(NotificationsTest, CloseWithdrawsTheWindowsIdentifier) {
  command("close_notification", R"({"id":"never-shown"})", "vimo-2");
  EXPECT_EQ(replies, std::vector<std::string>{bridge::reply_value("null")});
  EXPECT_EQ(notifier.withdrawn, std::vector<std::string>{"vimo-2|never-shown"});
}

TEST_F(NotificationsTest, AClickBringsTheRaisingWindowForwardAndTellsItsPage) {
  connect(true);
  auto& window = *app.fake_window("vimo-2");
  window.minimized = true;
  // Nothing was sent before: the identifier alone is enough to find the window and the id.
  notifier.click("vimo-2|vimo-7-k3j9x0qa");
  // The order matters to the user: the window is restored and shown before it gets the focus.
  EXPECT_EQ(window.log, (std::vector<std::string>{"unminimize", "show", "focus"}));
  // The script first tests that the page has a handler. The id stands between single quotes
  // without escaping, which works because valid ids hold only letters, digits, '-' and '_'.
  EXPECT_EQ(window.view.scripts,
            std::vector<std::string>{"window.__vimoNotificationClick && "
                                     "window.__vimoNotificationClick('vimo-7-k3j9x0qa')"});
  EXPECT_TRUE(app.fake_window("vimo")->view.scripts.empty());
  EXPECT_EQ(notifier.withdrawn, std::vector<std::string>{"vimo-2|vimo-7-k3j9x0qa"});
}

TEST_F(NotificationsTest, AClickForNoOpenWindowOnlyTakesTheNotificationBack) {
  // The first names a window that is not open and the second has no bar. The last two name an open
  // window, but their id is invalid, so that window must not react either.
  for (const char* identifier : {"vimo-9|n1", "no-bar", "vimo|bad id", "vimo|"}) {
    notifier.click(identifier);
  }
  // Withdrawn exactly as received, since a malformed identifier cannot be rebuilt from its parts.
  EXPECT_EQ(notifier.withdrawn,
            (std::vector<std::string>{"vimo-9|n1", "no-bar", "vimo|bad id", "vimo|"}));
  for (const char* label : {"vimo", "vimo-2"}) {
    EXPECT_TRUE(app.fake_window(label)->log.empty()) << label;
    EXPECT_TRUE(app.fake_window(label)->view.scripts.empty()) << label;
  }
}

TEST_F(NotificationsTest, AnswersAndClicksAfterTheEndAreIgnored) {
  // Outlives the object in the inner block and keeps the callbacks it was given, as a desktop
  // service with a late answer would.
  testing::FakeNotifier service;
  bool looked_up = false;
  {
    Notifications gone(service, clock, [&looked_up](std::string_view) {
      looked_up = true;
      return nullptr;
    });
    gone.connect();
  }
  // Both callbacks run after their owner is gone. They must notice that and do nothing: no window
  // lookup and no withdrawal.
  service.pending_queries.front()(true);
  service.click("vimo|n1");
  EXPECT_FALSE(looked_up);
  EXPECT_TRUE(service.withdrawn.empty());
}

}  // namespace
}  // namespace vimo::notify
