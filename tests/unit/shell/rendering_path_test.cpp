/*
 * Checks when the compositing switch is to be set, with a temporary folder in place of the
 * system's DRI folder, so the result does not depend on the machine's graphics hardware. Each case
 * builds its own folder and passes the user's setting as an argument.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "shell/gtk/compat.h"
#include "temp_dir.h"

namespace vimo::shell::gtk::compat {
namespace {

struct Case {
  const char* what;
  bool dri_exists;
  std::vector<std::string> dri_entries;
  // nullptr means the user set nothing; an empty string is still a setting and keeps the switch
  // from being touched.
  const char* user_value;
  bool sets_switch;
};

TEST(RenderingPath, SetsTheEngineSwitchOnlyWithoutRenderNodeAndUserSetting) {
  const Case cases[] = {
      {"no DRI folder (a container, a VM without GPU)", false, {}, nullptr, true},
      {"empty DRI folder", true, {}, nullptr, true},
      {"a display-only card without render node", true, {"card0"}, nullptr, true},
      {"a render node", true, {"card0", "renderD128"}, nullptr, false},
      {"a render node without card", true, {"renderD129"}, nullptr, false},
      {"no render node, the user asks for compositing", true, {"card0"}, "0", false},
      {"no render node, the user switched compositing off", false, {}, "1", false},
      {"no render node, the user set the switch empty", false, {}, "", false},
      {"a render node, the user switched compositing off", true, {"renderD128"}, "1", false},
  };
  for (const Case& c : cases) {
    vimo::testing::TempDir root;
    const std::filesystem::path dri = root.path() / "dri";
    if (c.dri_exists) {
      std::filesystem::create_directory(dri);
      // Ordinary one-byte files are enough, so a render node has to be recognised without being a
      // real device.
      for (const auto& name : c.dri_entries)
        std::ofstream(dri / name).put('\0');
    }
    EXPECT_EQ(sets_compositing_switch(dri, c.user_value), c.sets_switch) << c.what;
  }
}

}  // namespace
}  // namespace vimo::shell::gtk::compat
