/*
 * These tests check which event an extension's background hears after loading, by comparing the
 * version in its manifest with the one kept in versions.json. The calls go in a fixed order:
 * loaded() names the extensions, background_ready() hands over the callback, and running the
 * executor lets the file be read and the event delivered. One launch passes its versions to the
 * next through the file alone, in a temporary directory made anew for every test. Without a path
 * nothing is kept, so each launch looks like the first.
 */
#include "app/extensions/lifecycle.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "manual_executor.h"

namespace vimo::extensions {
namespace {

namespace fs = std::filesystem;

// The version is pasted into the manifest as it stands, so it must need no JSON escaping. An empty
// one gives a version member that is the empty string, not a manifest without a version.
shell::HostedExtension extension(const std::string& id, const std::string& version) {
  shell::HostedExtension out;
  out.id = id;
  out.manifest = R"({"name":"x","version":")" + version + R"("})";
  return out;
}

class ExtensionLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the generated name over the X characters, so it needs a writable string,
    // and root is taken from that string only afterwards.
    std::string pattern = (fs::temp_directory_path() / "vimo-lifecycle-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }
  // One launch: loads `extensions`, and each background says it is ready; what each heard.
  std::map<std::string, std::string> launch(std::optional<fs::path> file,
                                            const std::vector<shell::HostedExtension>& extensions) {
    // A new Lifecycle for every launch means that nothing is remembered in memory between two
    // launches.
    Lifecycle lifecycle(executor, std::move(file));
    std::map<std::string, std::string> heard;
    lifecycle.loaded(extensions, {});
    for (const auto& loaded : extensions) {
      // Events are appended, not assigned, so a second event for the same extension would spoil
      // the comparison. The callbacks refer to the local map, which is why the executor is run
      // until idle before returning.
      lifecycle.background_ready(
          loaded.id, [&heard, id = loaded.id](std::string event) { heard[id] += event; });
    }
    executor.run_until_idle();
    return heard;
  }
  // A file that does not exist reads as an empty string.
  std::string versions() {
    std::ifstream in(root / "versions.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path root;
  testing::ManualExecutor executor;
};

TEST_F(ExtensionLifecycle, TellsEachBackgroundWhetherItWasInstalledUpdatedOrStarted) {
  const auto file = root / "versions.json";
  // The steps build on each other and must stay in this order: b is kept as 2.0 by the first, so
  // 2.1 in the second is an update from 2.0, and the same 2.1 in the third is a plain startup.
  const struct {
    std::vector<shell::HostedExtension> extensions;
    std::map<std::string, std::string> heard;
    std::string kept;
  } launches[] = {
      {{extension("a", "1.0"), extension("b", "2.0")},
       {{"a", R"({"type":"runtime.installed","reason":"install"})"},
        {"b", R"({"type":"runtime.installed","reason":"install"})"}},
       R"({"a":"1.0","b":"2.0"})"},
      {{extension("a", "1.0"), extension("b", "2.1"), extension("c", "")},
       {{"a", R"({"type":"runtime.startup"})"},
        {"b", R"({"type":"runtime.installed","reason":"update","previousVersion":"2.0"})"},
        {"c", R"({"type":"runtime.installed","reason":"install"})"}},
       R"({"a":"1.0","b":"2.1","c":""})"},
      // An extension left out for a launch is still known when it comes back.
      {{extension("b", "2.1")},
       {{"b", R"({"type":"runtime.startup"})"}},
       R"({"a":"1.0","b":"2.1","c":""})"},
      {{extension("a", "1.0")},
       {{"a", R"({"type":"runtime.startup"})"}},
       R"({"a":"1.0","b":"2.1","c":""})"},
  };
  for (const auto& step : launches) {
    EXPECT_EQ(launch(file, step.extensions), step.heard);
    EXPECT_EQ(versions(), step.kept);
  }
  // A damaged file: every extension counts as new, and the file is made whole again.
  std::ofstream(file) << "not json";
  ::testing::internal::CaptureStderr();
  // The temporary stream above is closed at the end of its own statement, so the damaged text is
  // on disk before this launch reads it.
  EXPECT_EQ(launch(file, {extension("a", "1.0")}),
            (std::map<std::string, std::string>{
                {"a", R"({"type":"runtime.installed","reason":"install"})"}}));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Could not read the extension versions"),
            std::string::npos);
  // The entries for b and c are gone: they could not be read back, and this launch loaded a alone.
  EXPECT_EQ(versions(), R"({"a":"1.0"})");
}

TEST_F(ExtensionLifecycle, AReloadedExtensionHearsOfTheUpdateInItsNewBackgroundOnly) {
  // One Lifecycle serves both loads here, as in a reload within a running browser. The second
  // argument of loaded() carries the id of the reloaded extension.
  Lifecycle lifecycle(executor, root / "versions.json");
  std::vector<std::string> heard;
  lifecycle.loaded({extension("a", "1.0")}, {});
  // Ready before the versions were read: the event waits for them.
  lifecycle.background_ready("a", [&heard](std::string event) { heard.push_back("old " + event); });
  EXPECT_TRUE(heard.empty());
  executor.run_until_idle();
  ASSERT_EQ(heard.size(), 1u);
  // Read again with a new version: the old background hears nothing, the new one the update.
  lifecycle.loaded({extension("a", "1.1")}, {"a"});
  lifecycle.background_ready("a", [&heard](std::string event) { heard.push_back("new " + event); });
  // Another ready of the same background (a page shown again from the cache) hears nothing more.
  lifecycle.background_ready("a",
                             [&heard](std::string event) { heard.push_back("again " + event); });
  executor.run_until_idle();
  // The exact list also rules out a second event for the old callback and one for the repeated
  // ready.
  EXPECT_EQ(heard,
            (std::vector<std::string>{
                R"(old {"type":"runtime.installed","reason":"install"})",
                R"(new {"type":"runtime.installed","reason":"update","previousVersion":"1.0"})"}));
  EXPECT_EQ(versions(), R"({"a":"1.1"})");
}

TEST_F(ExtensionLifecycle, AnIncognitoHostKeepsNothingAndEveryLaunchIsAnInstall) {
  // The second round is the one that matters: had the first left a version behind, it would hear
  // runtime.startup instead.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(launch(std::nullopt, {extension("a", "1.0")}),
              (std::map<std::string, std::string>{
                  {"a", R"({"type":"runtime.installed","reason":"install"})"}}));
  }
  EXPECT_TRUE(fs::is_empty(root));
  EXPECT_EQ(browser_info().find("name")->as_string(), "Vimo");
  EXPECT_EQ(platform_info().find("os")->as_string(), "linux");
}

}  // namespace
}  // namespace vimo::extensions
