/*
 * Checks how badge labels turn into the launcher's state and how the badge commands change count
 * and label. The fixture sends JSON arguments through the real command table to a DockBadge, whose
 * updates land in a fake launcher. Most tests compare three things: the reply, the last state sent
 * to the launcher, and the count or label the badge kept. Count and label are tied together, since
 * setting a label resets the count.
 */
#include "app/notify/dock_badge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/notify/notify_commands.h"
#include "fake_desktop.h"
#include "shell/bridge/protocol.h"

namespace vimo::notify {
namespace {

using State = shell::LauncherBadgeState;

// The fields are the count, whether it is shown, and whether the entry is marked urgent. A
// launcher can show only numbers, so other text becomes the urgent mark.
const State kHidden{0, false, false};
const State kUrgent{0, false, true};
State shows(std::int64_t count) {
  return {count, true, false};
}

// Only a label made of digits that fits 64 bits is a count. "0042" gives 42, while a sign, a point
// or a letter makes it urgent. The last case has 20 digits, one more than the largest signed
// 64-bit number.
TEST(LauncherState, DecimalLabelsAreCountsAnyOtherTextIsUrgent) {
  struct Case {
    std::optional<std::string> label;
    State state;
  };
  const Case cases[] = {
      {std::nullopt, kHidden},
      {"", kHidden},
      {"7", shows(7)},
      {"99999", shows(99999)},
      {"0042", shows(42)},
      {"\xe2\x80\xa2", kUrgent},  // the dot of a bare setAppBadge()
      {"new", kUrgent},
      {"-3", kUrgent},
      {"1.5", kUrgent},
      {"12a", kUrgent},
      {"99999999999999999999", kUrgent},  // no 64-bit count
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcher_state(c.label), c.state) << c.label.value_or("(none)");
  }
}

class DockBadgeTest : public ::testing::Test {
 protected:
  // Runs one badge command; returns its reply.
  std::string command(std::string name, std::string args = "{}") {
    // Filled by the responder through a reference to this local, so a badge command has to answer
    // before run returns.
    std::string reply;
    bridge::Call call{std::move(name), std::move(args), "vimo",
                      bridge::Responder("", [&reply](std::string r) { reply = std::move(r); })};
    // The lookup result is used unchecked, so the name must be one of the badge commands.
    table.find(call.command)->run(call);
    return reply;
  }
  std::string increment() { return command("increment_dock_badge"); }
  // The count is pasted in as raw JSON, which lets a test send null or a number at the edge of the
  // range.
  std::string set(const std::string& count) {
    return command("set_dock_badge", R"({"count":)" + count + "}");
  }
  // Raw JSON as well: a text must bring its own quotes, and null clears the label.
  std::string label(const std::string& json) {
    return command("set_dock_badge_label", R"({"label":)" + json + "}");
  }
  std::string clear() { return command("clear_dock_badge"); }

  // Before the first update the launcher shows nothing, which equals the hidden state.
  State shown() const { return launcher.updates.empty() ? kHidden : launcher.updates.back(); }

  // Members are built in this order: the badge needs the launcher, and the table needs the pointer
  // to the badge.
  testing::FakeLauncherBadge launcher;
  DockBadge badge{launcher};
  DockBadge* setup = &badge;
  bridge::CommandTable table{{badge_commands(setup)}};
  const std::string null = bridge::reply_value("null");
};

// A text label leaves the count at 0, so the next increment shows 1. At the upper limit an
// increment stays at 99999 and does not clear the badge, unlike setting 100000.
TEST_F(DockBadgeTest, IncrementCountsFromWhereverTheBadgeIs) {
  for (std::int64_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(increment(), null);
    EXPECT_EQ(shown(), shows(n));
  }
  EXPECT_EQ(label(R"("new")"), null);
  EXPECT_EQ(shown(), kUrgent);
  increment();
  EXPECT_EQ(shown(), shows(1));
  set("99999");
  increment();
  EXPECT_EQ(shown(), shows(99999));
  EXPECT_EQ(badge.count(), 99999);
}

TEST_F(DockBadgeTest, SetCountShowsOneTo99999AndClearsOtherwise) {
  struct Case {
    const char* count;
    State state;
    std::int64_t stored;
  };
  // Every case starts from a badge showing 3, so a hidden result proves that the call cleared it.
  const Case cases[] = {
      {"5", shows(5), 5},     {"99999", shows(99999), 99999},
      {"100000", kHidden, 0},  // cleared, not clamped
      {"0", kHidden, 0},      {"-2", kHidden, 0},
      {"null", kHidden, 0},   {"-9223372036854775808", kHidden, 0},
  };
  for (const auto& c : cases) {
    set("3");
    EXPECT_EQ(set(c.count), null) << c.count;
    EXPECT_EQ(shown(), c.state) << c.count;
    EXPECT_EQ(badge.count(), c.stored) << c.count;
  }
  set("3");
  // A missing count is treated like null and clears the badge.
  EXPECT_EQ(command("set_dock_badge", "{}"), null);
  EXPECT_EQ(shown(), kHidden);
}

TEST_F(DockBadgeTest, ArgumentsOfTheWrongTypeAreRefusedAndChangeNothing) {
  set("4");
  // Comparing the number of updates also catches a refused command that sends the old state again,
  // which comparing states would miss.
  const std::size_t updates = launcher.updates.size();
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"set_dock_badge", R"({"count":"3"})",
       "invalid args `count` for command `set_dock_badge`: invalid type: string \"3\", expected "
       "i64"},
      {"set_dock_badge", R"({"count":3.7})",
       "invalid args `count` for command `set_dock_badge`: invalid type: floating point `3.7`, "
       "expected i64"},
      {"set_dock_badge_label", R"({"label":5})",
       "invalid args `label` for command `set_dock_badge_label`: invalid type: integer `5`, "
       "expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command(c.command, c.args), bridge::reply_error(c.error)) << c.args;
  }
  EXPECT_EQ(launcher.updates.size(), updates);
  EXPECT_EQ(badge.count(), 4);
}

// Trimming removes Unicode spaces too, such as U+3000 and U+00A0, and comes before the length
// check. The limit is 16 scalar values, not bytes: sixteen emoji pass with 64 bytes, while 17
// letters are refused.
TEST_F(DockBadgeTest, LabelsAreTrimmedAndCountedInScalarValues) {
  const std::string too_long = bridge::reply_error("Badge label must be 16 characters or fewer");
  struct Case {
    const char* json;
    std::optional<std::string> shown;  // the badge's label after the call
    bool refused;
  };
  const Case cases[] = {
      {R"("  hi  ")", "hi", false},
      {R"("\u3000\u00a0hi\u2029\t")", "hi", false},
      {R"("\u2022")", "\xe2\x80\xa2", false},
      {R"("abcdefghijklmnop")", "abcdefghijklmnop", false},
      // Sixteen emoji of one scalar value and four bytes each.
      {R"("😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀")", "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀", false},
      {R"("  ")", std::nullopt, false},
      {"null", std::nullopt, false},
      {R"("abcdefghijklmnopq")", "before", true},
      {R"(" abcdefghijklmnopq ")", "before", true},
  };
  for (const auto& c : cases) {
    label(R"("before")");
    increment();  // the label is then "1", the count 1
    // Puts the text back and the count to 0, so a refused label can be recognised by "before"
    // still being there.
    label(R"("before")");
    EXPECT_EQ(label(c.json), c.refused ? too_long : null) << c.json;
    EXPECT_EQ(badge.label(), c.shown) << c.json;
    // The count is 0 even when the label was refused, so the next increment shows 1.
    EXPECT_EQ(badge.count(), 0) << c.json;
  }
  // Carries on from the last, refused case.
  increment();
  EXPECT_EQ(shown(), shows(1));
}

TEST_F(DockBadgeTest, ClearHidesWhateverWasShown) {
  label(R"("x")");
  EXPECT_EQ(clear(), null);
  EXPECT_EQ(shown(), kHidden);
  EXPECT_EQ(badge.label(), std::nullopt);
}

}  // namespace
}  // namespace vimo::notify
