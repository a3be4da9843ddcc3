// The page scripts of this folder in the window builder's injection table: in the table's order,
// in the frames and under the conditions it gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/window/window_builder.h"
#include "page_scripts/page_scripts.h"

namespace vimo {
namespace {

// The names of our scripts in the order they are injected; "config" and "custom" for the first
// and the last script, "other" for anything else.
std::vector<std::string> injected(const config::VimoConfig& wrapper) {
  std::vector<std::string> names;
  for (const shell::UserScript& script : page_scripts(wrapper, "{}")) {
    std::string name = "other";
    // The first script is known by its opening assignment, while the scripts in kAll must match
    // their whole text. A single differing character would leave such a script as "other".
    if (script.source.starts_with("window.vimoConfig = ")) name = "config";
    for (const page_js::PageScript* known : page_js::kAll) {
      if (script.source == known->text) name = std::string(known->name);
    }
    // A script still called "other" has no expected frames here, so its frames go unchecked. That
    // includes the custom script, which gets its name after the loop.
    if (name != "config" && name != "other") {
      const bool every_frame =
          name == "link_policy" || name == "auth_links" || name == "frame_links";
      EXPECT_EQ(script.frames,
                every_frame ? shell::ScriptFrames::All : shell::ScriptFrames::MainOnly)
          << name;
    }
    names.push_back(name);
  }
  // Only the last place can become "custom". An unknown script further up keeps "other" and so
  // fails the comparison with the expected list.
  if (!names.empty() && names.back() == "other") names.back() = "custom";
  return names;
}

TEST(InjectionTable, OurScriptsTakeTheirRowsUnderTheirConditions) {
  struct Case {
    const char* what;
    bool transparent_title_bar;
    bool hide_title_bar;
    std::string url_type;
    std::string injected_script;
    std::vector<std::string> expected;
    bool incognito = false;
    bool ignore_certificate_errors = false;
  };
  const std::vector<std::string> always = {
      "config",        "link_policy",  "auth_links",   "frame_links",
      "native_handle", "inject_style", "toast",        "fullscreen_polyfill",
      "keys",          "links",        "context_menu", "notifications",
      "style",         "theme"};
  // Copies the common rows, so the cases don't share a list, and appends the conditional ones
  // behind "theme".
  auto with = [&always](std::vector<std::string> extra) {
    std::vector<std::string> names = always;
    names.insert(names.end(), extra.begin(), extra.end());
    return names;
  };
  // The title bar colour needs a transparent bar that is not hidden. Incognito or ignored
  // certificate errors drop the passkey shim. An injected script that mentions __VIMO_SHELL__
  // brings native_alias, which wins over native_alias_local on local pages. "custom" closes the
  // list even without an injected script.
  const Case cases[] = {
      {"plain web window", false, false, "web", "", with({"passkey_shim", "custom"})},
      {"transparent title bar", true, false, "web", "",
       with({"title_bar_color", "passkey_shim", "custom"})},
      {"hidden title bar", true, true, "web", "", with({"passkey_shim", "custom"})},
      {"script using the shell's page API", false, false, "web", "window.__VIMO_SHELL__.core",
       with({"passkey_shim", "native_alias", "custom"})},
      {"local pages", false, false, "local", "",
       with({"passkey_shim", "native_alias_local", "custom"})},
      {"local pages and a script using the API", true, false, "local", "__VIMO_SHELL__",
       with({"title_bar_color", "passkey_shim", "native_alias", "custom"})},
      {"incognito", true, false, "web", "", with({"title_bar_color", "custom"}), true, false},
      {"ignoring certificate errors", false, false, "web", "", with({"custom"}), false, true},
  };
  for (const Case& c : cases) {
    config::VimoConfig wrapper;
    config::WindowConfig window;
    window.url = "https://app.example/";
    window.url_type = c.url_type;
    window.transparent_title_bar = c.transparent_title_bar;
    window.hide_title_bar = c.hide_title_bar;
    window.incognito = c.incognito;
    window.ignore_certificate_errors = c.ignore_certificate_errors;
    wrapper.windows.push_back(window);
    // An empty text leaves the field at its default instead of assigning an empty string.
    if (!c.injected_script.empty()) wrapper.injected_script = c.injected_script;
    EXPECT_EQ(injected(wrapper), c.expected) << c.what;
  }
}

TEST(InjectionTable, TheFindPanelComesAfterTheStyleInjectorOnlyWhenEnabled) {
  for (const bool enable_find : {false, true}) {
    config::VimoConfig wrapper;
    config::WindowConfig window;
    window.url = "https://app.example/";
    window.enable_find = enable_find;
    wrapper.windows.push_back(window);
    const std::vector<std::string> names = injected(wrapper);
    const auto style = std::find(names.begin(), names.end(), "inject_style");
    // std::next below must not be called on the end iterator, so the test stops here when the
    // style injector is missing.
    ASSERT_NE(style, names.end());
    // Comparing with the flag tests both ways: "find" must follow directly when enabled and must
    // not when disabled.
    EXPECT_EQ(std::next(style) != names.end() && *std::next(style) == "find", enable_find);
    // The count also catches a panel injected twice or at some other place in the list.
    EXPECT_EQ(std::count(names.begin(), names.end(), "find"), enable_find ? 1 : 0);
  }
}

}  // namespace
}  // namespace vimo
