/*
 * Feeds KeyPresses scripted presses, releases and focus losses and checks what it says of each
 * press: whether it is auto-repeat and whether it was seen before. A press is known by its key and
 * time together, so a second sighting carries the time of the first. The last test checks that
 * each such pair is granted one action.
 */
#include "shell/key_presses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vimo::shell {
namespace {

// What a window sees, in order: "P" a press, "R" a release, "F" the keyboard going elsewhere; a
// press of a key the page left alone comes by a second time, later. Each press is checked.
struct Step {
  char what;
  unsigned key;
  uint32_t time;
  bool repeat;
  bool again;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(KeyPresses, TellsAFirstPressFromAutoRepeatWhateverTheOrderOfSightings) {
  const unsigned a = 20;
  const unsigned b = 21;
  // In the first case the press at 140 comes by again after the release at 200 and must still
  // count as a repeat, so the answer cannot depend on whether the key is down at that moment. In
  // the second, the old release at 150 must not end the press begun at 200, or 240 would look like
  // a first press.
  const Case cases[] = {
      {"held, the page answering after the release",
       {{'P', a, 100, false, false},
        {'P', a, 140, true, false},
        {'P', a, 180, true, false},
        {'R', a, 200, false, false},
        {'P', a, 100, false, true},
        {'P', a, 140, true, true},
        {'R', a, 200, false, false},
        {'P', a, 180, true, true}}},
      {"two quick presses, the first release seen again during the second",
       {{'P', a, 100, false, false},
        {'R', a, 150, false, false},
        {'P', a, 200, false, false},
        {'P', a, 100, false, true},
        {'R', a, 150, false, false},
        {'P', a, 240, true, false},
        {'P', a, 200, false, true}}},
      {"another key held meanwhile",
       {{'P', a, 100, false, false},
        {'P', b, 120, false, false},
        {'P', b, 160, true, false},
        {'R', b, 170, false, false},
        {'P', a, 200, true, false}}},
      {"released while the window had lost the keyboard",
       {{'P', a, 100, false, false}, {'F', 0, 0, false, false}, {'P', a, 5000, false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyPresses presses;
    int index = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE("step " + std::to_string(index++));
      if (step.what == 'R') {
        presses.released(step.key, step.time);
      } else if (step.what == 'F') {
        // No release arrives here, so losing focus has to end the hold; otherwise the press at
        // 5000 would pass for a repeat.
        presses.focus_lost();
      } else {
        const KeyPresses::Press press = presses.pressed(step.key, step.time);
        EXPECT_EQ(press.repeat, step.repeat);
        EXPECT_EQ(press.again, step.again);
      }
    }
  }
}

TEST(KeyPresses, EachPressIsActedOnOnce) {
  KeyPresses presses;
  presses.pressed(20, 100);
  presses.pressed(21, 110);
  EXPECT_TRUE(presses.first_action(20, 100));
  EXPECT_FALSE(presses.first_action(20, 100));
  EXPECT_TRUE(presses.first_action(21, 110));
  presses.released(20, 150);
  presses.pressed(20, 200);
  EXPECT_TRUE(presses.first_action(20, 200));
}

}  // namespace
}  // namespace vimo::shell
