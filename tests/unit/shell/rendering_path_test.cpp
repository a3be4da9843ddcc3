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
  const char* user_value;
  bool sets_switch;
};

class RenderingPathTest : public ::testing::TestWithParam<Case> {};

TEST_P(RenderingPathTest, SetsTheEngineSwitchOnlyWithoutRenderNodeAndUserSetting) {
  const Case& c = GetParam();
  vimo::testing::TempDir root;
  const std::filesystem::path dri = root.path() / "dri";
  if (c.dri_exists) {
    std::filesystem::create_directory(dri);
    for (const auto& name : c.dri_entries)
      std::ofstream(dri / name).put('\0');
  }
  EXPECT_EQ(sets_compositing_switch(dri, c.user_value), c.sets_switch) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Machines, RenderingPathTest,
    ::testing::Values(
        Case{"no DRI folder (a container, a VM without GPU)", false, {}, nullptr, true},
        Case{"empty DRI folder", true, {}, nullptr, true},
        Case{"a display-only card without render node", true, {"card0"}, nullptr, true},
        Case{"a render node", true, {"card0", "renderD128"}, nullptr, false},
        Case{"a render node without card", true, {"renderD129"}, nullptr, false},
        Case{"no render node, the user asks for compositing", true, {"card0"}, "0", false},
        Case{"no render node, the user switched compositing off", false, {}, "1", false},
        Case{"no render node, the user set the switch empty", false, {}, "", false},
        Case{
            "a render node, the user switched compositing off", true, {"renderD128"}, "1", false}));

}  // namespace
}  // namespace vimo::shell::gtk::compat
