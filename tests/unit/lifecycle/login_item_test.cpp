/*
 * Covers the desktop entry that starts the program at login: how the path in its Exec line is
 * quoted, and when update_login_item writes, keeps or deletes the file. The second test is one
 * sequence on one file, so each step relies on the state left by the step before.
 */
#include "app/lifecycle/login_item.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace vimo {
namespace {

using testing::read_text;
using testing::TempDir;

TEST(LoginItem, ExecArgumentIsQuotedAndEscaped) {
  // Two layers of escaping apply, one for the quoted argument and one for the entry's string
  // value, so a quote gets two backslashes and a backslash becomes four. A percent sign is doubled
  // because a single one starts a field code.
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/usr/bin/vimo-tavrix", R"("/usr/bin/vimo-tavrix")"},
      {"/opt/My App/run", R"("/opt/My App/run")"},
      {"/a\"b$c`d", R"("/a\\"b\\$c\\`d")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/100%/x", R"("/100%%/x")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quote_exec_argument(c.path), c.expected) << c.path;
}

TEST(LoginItem, WrittenOnlyWhenItsTextChangesAndRemovedWhenOff) {
  TempDir dir;
  LoginItemInputs inputs;
  inputs.launch_at_login = true;
  inputs.identifier = "io.example.app";
  inputs.name = "Example";
  inputs.executable = std::filesystem::path("/opt/app/vimo");
  inputs.config_home = dir.path();
  const auto file = dir.path() / "autostart/io.example.app.desktop";

  update_login_item(inputs);
  const std::string text = read_text(file);
  EXPECT_NE(text.find("Exec=\"/opt/app/vimo\"\n"), std::string::npos);
  EXPECT_NE(text.find("Name=Example\n"), std::string::npos);

  // Same text: the file is not touched.
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  // Set back a day so that even a quick rewrite would show as a newer time.
  std::filesystem::last_write_time(file, old_time);
  update_login_item(inputs);
  EXPECT_EQ(std::filesystem::last_write_time(file), old_time);

  // A moved program rewrites it; invalid UTF-8 in its path becomes U+FFFD.
  inputs.executable = std::filesystem::path("/opt/n\xFFw/vimo");
  update_login_item(inputs);
  EXPECT_NE(read_text(file).find("Exec=\"/opt/n\xEF\xBF\xBDw/vimo\""), std::string::npos);

  inputs.launch_at_login = false;
  update_login_item(inputs);
  EXPECT_FALSE(std::filesystem::exists(file));
  update_login_item(inputs);  // no file: no error
}

}  // namespace
}  // namespace vimo
