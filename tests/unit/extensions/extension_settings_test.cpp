// The settings pages of the hosted extensions as the application runs them: opened once every
// extension has loaded, in hidden pages at the extension's own address, answered through the
// extension's API, and followed by the reload of the app's own windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/extensions/settings.h"
#include "app_fixture.h"

namespace vimo::testing {
namespace {

namespace fs = std::filesystem;

struct Reply {
  std::string text;
  std::function<void(std::string)> sink() {
    return [this](std::string answer) { text = std::move(answer); };
  }
};

class ExtensionSettingsWiring : public ::testing::Test {
 protected:
  static config::VimoConfig with_extensions(const fs::path& folder, bool incognito = false) {
    auto window = window_config();
    window.incognito = incognito;
    auto wrapper = wrapper_config(window);
    wrapper.extensions_dir = folder.string();
    return wrapper;
  }
  static void write_extensions(const fs::path& folder) {
    const std::string manifest = R"({"manifest_version": 2, "name": "x", "version": "1"})";
    write_text(folder / "tuner/manifest.json", manifest);
    write_text(folder / "tuner/vimo-settings.html", "<!doctype html>");
    write_text(folder / "tuner/vimo-settings.json", R"({"id": "p1"})");
    write_text(folder / "plain/manifest.json", manifest);
    // A settings page of an extension that does not load gets no hidden page.
    write_text(folder / "broken/manifest.json", "{");
    write_text(folder / "broken/vimo-settings.html", "<!doctype html>");
  }
};

TEST_F(ExtensionSettingsWiring, AppliesThePresetInAHiddenPageAndReloadsTheOwnWindows) {
  TempDir extensions;
  write_extensions(extensions.path());
  AppHarness h(with_extensions(extensions.path()));
  auto main = h.open_main();
  ASSERT_TRUE(main);
  for (const char* label : {"vimo-2", "vimo-popup-3"}) {
    shell::WindowSpec spec;
    spec.label = label;
    spec.url = "https://app.example.com/";
    ASSERT_TRUE(h.app.create_window(std::move(spec)));
  }
  h.app.fake_window("vimo-2")->view.loading = true;
  ::testing::internal::CaptureStderr();
  h.app.clock.run_until_idle();
  ::testing::internal::GetCapturedStderr();

  ASSERT_EQ(h.app.hidden_pages.size(), 1u);
  auto page = h.app.hidden_pages.front();
  EXPECT_FALSE(page->options.incognito);
  EXPECT_EQ(page->loads,
            (std::vector<std::string>{"webkit-extension://tuner/vimo-settings.html#apply"}));

  // The page reaches its extension's storage and may reload the extension; another id can
  // reload nothing.
  Reply set;
  Reply reload;
  Reply stranger;
  page->options.on_extension_request(
      "tuner", R"({"method":"storage.local.set","args":[{"colour":"teal"}]})", set.sink());
  page->options.on_extension_request("tuner", R"({"method":"runtime.reload","args":[]})",
                                     reload.sink());
  page->options.on_extension_request("nobody", R"({"method":"runtime.reload","args":[]})",
                                     stranger.sink());
  EXPECT_EQ(reload.text, R"({"value":null})");
  EXPECT_EQ(stranger.text, R"({"error":"The extension is not loaded"})");
  // The write's answer comes once its file is on the disk.
  h.app.clock.run_until_idle();
  EXPECT_EQ(set.text, R"({"value":null})");
  const fs::path stored = h.dir.path() / "data/app.id/extension-storage/tuner.json";
  EXPECT_EQ(read_text(stored), R"({"colour":"teal"})");

  page->answer = [](const std::string& script) {
    return script == extensions::kProbeScript ? std::string("written 1 p1") : std::string();
  };
  h.app.clock.advance(extensions::kSettingsPollInterval);
  EXPECT_EQ(page->scripts.back(), extensions::kRestartScript);
  const fs::path notes = h.dir.path() / "data/app.id/extension-settings";
  EXPECT_EQ(read_text(notes / "tuner.applied"), "p1\n");
  EXPECT_EQ(read_text(notes / "tuner.ids"), "p1\n");

  h.app.clock.advance(extensions::kSettingsRestartDelay);
  EXPECT_EQ(page->loads.back(), "webkit-extension://tuner/vimo-settings.html");
  EXPECT_EQ(main->view.scripts.back(), extensions::kReloadScript);
  EXPECT_EQ(h.app.fake_window("vimo-2")->view.scripts.back(),
            extensions::kReloadWhileLoadingScript);
  for (const auto& script : h.app.fake_window("vimo-popup-3")->view.scripts)
    EXPECT_NE(script, extensions::kReloadScript);
}

// An incognito host applies the preset without writing anything: no notes, no snapshot.
TEST_F(ExtensionSettingsWiring, IncognitoHostOpensItsPagesInTheIncognitoContext) {
  TempDir extensions;
  write_extensions(extensions.path());
  AppHarness h(with_extensions(extensions.path(), /*incognito=*/true));
  ASSERT_TRUE(h.open_main());
  ::testing::internal::CaptureStderr();
  h.app.clock.run_until_idle();
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(h.app.hidden_pages.size(), 1u);
  auto page = h.app.hidden_pages.front();
  EXPECT_TRUE(page->options.incognito);
  page->answer = [](const std::string& script) {
    return script == extensions::kProbeScript ? std::string("written 1 p1") : std::string();
  };
  h.app.clock.advance(extensions::kSettingsPollInterval);
  h.app.clock.advance(extensions::kSettingsRestartDelay);
  EXPECT_FALSE(page->alive);
  EXPECT_FALSE(fs::exists(h.dir.path() / "data/app.id/extension-settings"));
}

}  // namespace
}  // namespace vimo::testing
