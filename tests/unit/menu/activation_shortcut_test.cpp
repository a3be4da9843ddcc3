/*
 * Checks how shortcut text becomes a set of modifiers and a key, and how the bound combination
 * then shows and hides the app's windows. The parser table stands alone; the other tests build a
 * harness with one visible window, bind a text through set_global_shortcut, and play presses and
 * releases into the fake facility's handler. Time comes from the harness's clock, which the tests
 * advance by hand, so the 300 ms debounce can be tested to the millisecond. Results are read from
 * the window's visibility, the bound combinations and standard error.
 */
#include "app/menu/activation_shortcut.h"

#include <gtest/gtest.h>

#include "app/application/native_controls.h"
#include "app/menu/shortcut_parser.h"
#include "app_fixture.h"

namespace vimo {
namespace {

using namespace std::chrono_literals;
using testing::AppHarness;

TEST(ParseShortcut, Table) {
  using shell::kModAlt;
  using shell::kModControl;
  using shell::kModShift;
  using shell::kModSuper;
  struct Case {
    const char* text;
    unsigned modifiers;
    const char* key;  // null: the text does not read
  } cases[] = {
      {"CmdOrCtrl+Shift+K", kModControl | kModShift, "K"},
      {"commandorcontrol+alt+space", kModControl | kModAlt, "Space"},
      {"Ctrl+Option+f12", kModControl | kModAlt, "F12"},
      {"Super+F24", kModSuper, "F24"},
      {"Cmd+1", kModSuper, "1"},
      {"Control+=", kModControl, "="},
      {"Ctrl+-", kModControl, "-"},
      {"Ctrl+[", kModControl, "["},
      {"Shift+Return", kModShift, "Enter"},
      {"Alt+ArrowLeft", kModAlt, "Left"},
      {"ctrl+shift+backspace", kModControl | kModShift, "Backspace"},
      {"Esc", 0, "Escape"},
      {"q", 0, "Q"},
      {"Shift+Ctrl+Shift+x", kModControl | kModShift, "X"},
      {"", 0, nullptr},
      {"Ctrl+", 0, nullptr},
      {"+K", 0, nullptr},
      {"Ctrl+Shift", 0, nullptr},
      {"Ctrl+K+L", 0, nullptr},
      {"Hyper+K", 0, nullptr},
      {"Ctrl+F25", 0, nullptr},
      {"Ctrl+F0", 0, nullptr},
      {"Ctrl+F01", 0, nullptr},
      {"Ctrl+é", 0, nullptr},
      {"Ctrl+KK", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_shortcut(c.text);
    // A refused text must also bring a message, since the caller prints it as the reason.
    if (!c.key) {
      ASSERT_FALSE(parsed);
      EXPECT_FALSE(parsed.error().empty());
      continue;
    }
    // Stops the test here on failure, because the next lines dereference the parsed value.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->key, c.key);
  }
}

struct ShortcutHarness : AppHarness {
  // The AppHarness base is built before the members, so app, lifecycle and windows already exist
  // when state takes its controls. The window is marked visible so that the first toggle hides it.
  ShortcutHarness() : state(app_controls(app, app.facilities, lifecycle, windows)) {
    main = open_main();
    main->visible = true;
  }

  // The shell delivers a press or a release of `combo` at the current virtual time.
  void deliver(const shell::KeyCombo& combo, shell::KeyState key_state) {
    app.fake_shortcuts.handler(combo, key_state);
  }

  ActivationShortcut state;
  std::shared_ptr<testing::FakeWindow> main;
};

// A release counts as an event just like a press. Held for 300 ms: the press at 1000 ms toggles,
// the release at 1300 ms is far enough away and toggles back, giving 2. Held for 50 ms: the
// release at 1050 ms is swallowed, giving 1.
TEST(ActivationShortcut, DebounceTable) {
  const shell::KeyCombo combo{shell::kModControl | shell::kModAlt, "K"};
  // Each step: wait, then a press, held for a while and released. Toggles counted afterwards.
  struct Step {
    std::chrono::milliseconds wait;
    std::chrono::milliseconds held;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int toggles;
  } cases[] = {
      {"press within 300 ms of setup", {{100ms, 50ms}}, 0},
      {"quick press and release", {{1s, 50ms}}, 1},
      {"held for 300 ms", {{1s, 300ms}}, 2},
      {"held for a second", {{1s, 1s}}, 2},
      {"two presses 200 ms apart", {{1s, 20ms}, {180ms, 20ms}}, 1},
      {"two presses 400 ms apart", {{1s, 20ms}, {380ms, 20ms}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShortcutHarness h;
    set_global_shortcut(h.state, h.app.clock, "CmdOrCtrl+Alt+K");
    ASSERT_EQ(h.app.fake_shortcuts.bound, (std::vector<shell::KeyCombo>{combo}));
    int toggles = 0;
    bool visible = h.main->visible;
    for (const auto& step : c.steps) {
      h.app.clock.advance(step.wait);
      h.deliver(combo, shell::KeyState::Pressed);
      // Adds one when the visibility changed. It is read again after the press and after the
      // release, since two toggles compared only at the end would look like no change.
      toggles += h.main->visible != visible;
      visible = h.main->visible;
      h.app.clock.advance(step.held);
      h.deliver(combo, shell::KeyState::Released);
      toggles += h.main->visible != visible;
      visible = h.main->visible;
    }
    EXPECT_EQ(toggles, c.toggles);
    // The flag follows any toggle, even one that hides the window, and stays false when the
    // debounce after setup swallowed the press.
    EXPECT_EQ(h.lifecycle.revealed().load(), c.toggles > 0);
  }
}

// The event at 1000 ms matches nothing but still restarts the 300 ms wait, so the right
// combination at 1100 ms is swallowed. A toggle would have hidden the window.
TEST(ActivationShortcut, AnotherCombinationPassesTheDebounceButDoesNothing) {
  ShortcutHarness h;
  set_global_shortcut(h.state, h.app.clock, "Ctrl+Alt+K");
  h.app.clock.advance(1s);
  h.deliver({shell::kModControl, "K"}, shell::KeyState::Pressed);
  EXPECT_TRUE(h.main->visible);
  h.app.clock.advance(100ms);
  h.deliver({shell::kModControl | shell::kModAlt, "K"}, shell::KeyState::Pressed);
  EXPECT_TRUE(h.main->visible) << "within 300 ms of the other combination's event";
}

TEST(SetGlobalShortcut, FailuresAreLinesAndTheAppGoesOn) {
  struct Case {
    const char* name;
    std::string text;
    bool refuse_start;
    bool refuse_add;
    const char* line;  // null: nothing written
  } cases[] = {
      {"empty", "", false, false, nullptr},
      {"invalid", "Ctrl+Nope", false, false,
       "[Vimo] Invalid activation shortcut 'Ctrl+Nope': unknown key or modifier 'Nope'\n"},
      {"no facility", "Ctrl+K", true, false,
       "[Vimo] Failed to register global shortcut plugin 'Ctrl+K': no global shortcuts here; "
       "continuing without it.\n"},
      {"taken", "Ctrl+K", false, true,
       "[Vimo] Failed to bind global shortcut 'Ctrl+K': the combination is taken\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShortcutHarness h;
    // Both refusals have to be set before the call, which starts the facility and binds within
    // set_global_shortcut.
    h.app.fake_shortcuts.refuse_start = c.refuse_start;
    h.app.fake_shortcuts.refuse_add = c.refuse_add;
    ::testing::internal::CaptureStderr();
    set_global_shortcut(h.state, h.app.clock, c.text);
    // The null of a silent case becomes an empty text, as a string cannot be compared with a null
    // pointer.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line ? c.line : "");
    EXPECT_TRUE(h.app.fake_shortcuts.bound.empty());
  }
}

}  // namespace
}  // namespace vimo
