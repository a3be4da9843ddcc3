#include "app/extensions/host.h"
#include "step_executor.h"
#include "temp_dir.h"

#include "base/webext/page_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace vimo::extensions {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class ExtensionHost : public ::testing::Test {
 protected:
  void write(const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files) {
      fs::create_directories((root / path).parent_path());
      std::ofstream(root / path, std::ios::binary) << content;
    }
  }
  static std::string manifest(const std::string& content_scripts) {
    return R"({"manifest_version": 2, "name": "x", "content_scripts": )" + content_scripts + "}";
  }
  vimo::testing::TempDir folder;
  const fs::path root = folder.path();
};

TEST_F(ExtensionHost, ReadsContentScriptsWithTheirFilesAndOptions) {
  write({{"a-long-extension-folder/manifest.json",
          R"({"manifest_version": 3, "name": "__MSG_n__", "default_locale": "en",
              "content_scripts": [
                {"matches": ["*://*.example.com/*"], "exclude_matches": ["http://a.example.com/*"],
                 "include_globs": ["*x*"], "exclude_globs": ["*y*"],
                 "js": ["a.js", "/lib/b.js"], "css": ["s.css"], "run_at": "document_start",
                 "all_frames": true, "match_about_blank": true},
                {"matches": ["<all_urls>"], "js": ["a.js"]}]})"},
         {"a-long-extension-folder/_locales/en/messages.json",
          R"({"n": {"message": "N"}, "Col": {"message": "red"}})"},
         {"a-long-extension-folder/a.js", "first();"},
         {"a-long-extension-folder/lib/b.js", "second();"},
         {"a-long-extension-folder/s.css",
          "p { color: __MSG_col__; } a { b: __MSG_@@extension_id__; } __MSG_ x"}});
  auto loaded = load_extension(root / "a-long-extension-folder");
  ASSERT_TRUE(loaded) << loaded.error();
  // Longer than any string kept inside its own object.
  EXPECT_EQ(loaded->id, "a-long-extension-folder");
  EXPECT_EQ(loaded->host, "a-long-extension-folder");
  EXPECT_THAT(loaded->messages, HasSubstr("\"message\":\"N\""));
  ASSERT_EQ(loaded->content_scripts.size(), 2u);
  const shell::ContentScript& first = loaded->content_scripts[0];
  EXPECT_EQ(first.js, (std::vector<std::string>{"first();", "second();"}));
  EXPECT_EQ(
      first.css,
      (std::vector<std::string>{"p { color: red; } a { b: a-long-extension-folder; } __MSG_ x"}));
  EXPECT_EQ(first.exclude_matches, (std::vector<std::string>{"http://a.example.com/*"}));
  EXPECT_EQ(first.include_globs, (std::vector<std::string>{"*x*"}));
  EXPECT_EQ(first.exclude_globs, (std::vector<std::string>{"*y*"}));
  EXPECT_EQ(first.run_at, shell::RunAt::DocumentStart);
  EXPECT_TRUE(first.all_frames);
  EXPECT_TRUE(first.match_about_blank);
  const shell::ContentScript& second = loaded->content_scripts[1];
  EXPECT_EQ(second.run_at, shell::RunAt::DocumentIdle);
  EXPECT_FALSE(second.all_frames || second.match_about_blank);
}

TEST_F(ExtensionHost, RefusesExtensionsWhoseContentScriptsCannotBeUsed) {
  write({{"outside.js", "stolen();"}, {"a-long-extension-folder/a.js", "ok();"}});
  fs::create_symlink(root / "outside.js", root / "a-long-extension-folder" / "link.js");
  const struct {
    std::string scripts;
    std::string error;
  } cases[] = {
      {R"([{"matches": ["http://*.a.com"], "js": ["a.js"]}])", "the pattern http://*.a.com"},
      {R"([{"js": ["a.js"]}])", "content_scripts[0] has no matches"},
      {R"([{"matches": "<all_urls>", "js": ["a.js"]}])", "matches is not a list"},
      {R"([{"matches": ["<all_urls>"], "js": ["missing.js"]}])", "missing.js is missing"},
      {R"([{"matches": ["<all_urls>"], "js": ["../outside.js"]}])", "leaves the extension"},
      {R"([{"matches": ["<all_urls>"], "js": ["link.js"]}])", "link.js leads outside"},
      {R"([{"matches": ["<all_urls>"], "js": ["a.js"], "run_at": "later"}])", "run_at is not"},
      {R"([{"matches": ["<all_urls>"], "all_frames": 1}])", "all_frames is not true or false"},
      {R"({"matches": ["<all_urls>"]})", "content_scripts is not a list"},
      {R"([3])", "content_scripts[0] is not an object"},
  };
  for (const auto& c : cases) {
    write({{"a-long-extension-folder/manifest.json", manifest(c.scripts)}});
    auto loaded = load_extension(root / "a-long-extension-folder");
    ASSERT_FALSE(loaded) << c.scripts;
    EXPECT_THAT(loaded.error(), HasSubstr(c.error)) << c.scripts;
  }
}

// The default locale's messages are one more file of the extension: every reader of them (the
// menu's catalogue, the manifest, the loaded extension's i18n) refuses one outside its folder.
TEST_F(ExtensionHost, LocaleMessagesAreReadOnlyFromInsideTheFolder) {
  const std::string stolen = R"({"n": {"message": "Stolen"}})";
  struct Case {
    const char* what;
    std::string name;    // the manifest's
    std::string locale;  // its default_locale
    std::string link;    // a link made inside "ext" ("" for none)
    std::string target;  // where the link leads
    std::string shown;   // the catalogue's name
    std::string error;   // load_extension's error after its first word; "" when it loads "Kept"
  };
  const Case cases[] = {
      {"a locale beside the folder", "Plain", "../../outside", "", "", "Plain",
       "has an invalid default_locale"},
      {"a localised name from beside the folder", "__MSG_n__", "../../outside", "", "", "ext",
       "has an invalid default_locale"},
      {"messages.json a link out", "__MSG_n__", "en", "_locales/en/messages.json",
       "outside/messages.json", "ext", "leads outside the extension"},
      {"the locale's folder a link out", "__MSG_n__", "en", "_locales/en", "outside", "ext",
       "leads outside the extension"},
      {"a link that stays inside", "__MSG_n__", "en", "_locales/en/messages.json", "ext/kept.json",
       "Kept", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    write({{"outside/messages.json", stolen},
           {"ext/kept.json", R"({"n": {"message": "Kept"}})"},
           // ".." needs a folder to climb out of.
           {"ext/_locales/fr/messages.json", "{}"},
           {"ext/manifest.json", R"({"manifest_version": 3, "name": ")" + c.name +
                                     R"(", "default_locale": ")" + c.locale + R"("})"}});
    if (!c.link.empty()) {
      fs::create_directories((root / "ext" / c.link).parent_path());
      fs::create_symlink(root / c.target, root / "ext" / c.link);
    }
    const auto shown = read_installed(root / "ext");
    EXPECT_EQ(shown ? shown->name : "unread", c.shown);
    auto loaded = load_extension(root / "ext");
    EXPECT_EQ(loaded ? "" : loaded.error().substr(loaded.error().find(' ') + 1), c.error);
    if (loaded) {
      EXPECT_THAT(loaded->messages, HasSubstr("Kept"));
    }
  }
}

TEST_F(ExtensionHost, FirstLoadWaitsForTheLastExtension) {
  write({{"a/manifest.json", manifest("[]")}, {"b/manifest.json", manifest("[]")}});
  StepExecutor executor;
  std::vector<std::size_t> published;
  HostSlot slot(executor, [&](std::vector<shell::HostedExtension> loaded) {
    published.push_back(loaded.size());
  });
  Host* host = slot.configuration(root, false);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(slot.configuration(root, true), host);
  EXPECT_FALSE(host->ephemeral());
  ASSERT_EQ(executor.workers(), 2u);
  int ran = 0;
  host->when_ready([&] { ++ran; });
  executor.finish_worker(0);
  EXPECT_EQ(ran, 0);
  executor.finish_worker(1);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(published, (std::vector<std::size_t>{0, 1, 2}));
  // Loading has ended: later work runs at once, and the timer of the first finds nothing.
  host->when_ready([&] { ++ran; });
  EXPECT_EQ(ran, 2);
  ::testing::internal::CaptureStderr();
  executor.advance(kReadyLimit);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ran, 2);
}

// Every folder name has a page host of its own, which names its origin and its storage files:
// "A" beside "x41", or two long names alike in their first 28 bytes, all load, each under its
// own host. Only names that differ in bytes that are not UTF-8 are one id; those are decided once
// all of them are read: a broken one keeps no other out, and two that read are both refused, so
// that neither takes what is kept for the other.
TEST_F(ExtensionHost, EachFolderHasAPageHostOfItsOwnAndNamesAlikeTakeNoneFromEachOther) {
  const std::string long_name = "Extension with a long, long name ";
  const std::vector<std::string> names = {"A",       "x41",     long_name + "1", long_name + "2",
                                          "caf\xFF", "caf\xFE", "my-ext",        "t\xFE",
                                          "t\xFF"};
  for (const std::string& name : names) {
    // "t\xFE" cannot be read: its twin loads all the same.
    write({{name + "/manifest.json", name == "t\xFE" ? "{" : manifest("[]")}});
  }
  write({{std::string(124, 'L') + "/manifest.json", manifest("[]")}});
  StepExecutor executor;
  std::vector<std::string> published;
  HostSlot slot(executor, [&](const std::vector<shell::HostedExtension>& loaded) {
    published.clear();
    for (const auto& extension : loaded)
      published.push_back(extension.id);
  });
  Host* host = slot.configuration(root, false);
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(executor.workers(), names.size() + 1);
  int ran = 0;
  host->when_ready([&] { ++ran; });
  ::testing::internal::CaptureStderr();
  // The later twin is read first: nothing is decided until the other is read too.
  executor.finish_worker(5);
  for (std::size_t i = 0; i < executor.workers(); ++i) {
    if (i != 5) executor.finish_worker(i);
  }
  EXPECT_EQ(ran, 1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string shared =
      " is also that of another folder whose name reads the same once "
      "written as UTF-8\n";
  EXPECT_THAT(said, HasSubstr("[Vimo] Could not load the extension caf\xEF\xBF\xBD: its page "
                              "host x636166efbfbd" +
                              shared +
                              "[Vimo] Could not load the extension caf\xEF\xBF\xBD: its "
                              "page host x636166efbfbd" +
                              shared));
  EXPECT_THAT(said, HasSubstr("[Vimo] Could not read the extension " + std::string(124, 'L') +
                              ": its folder name is too long to name its pages (at most 123 "
                              "bytes)\n"));
  EXPECT_THAT(said, HasSubstr("[Vimo] Could not read the extension t\xEF\xBF\xBD: "));
  EXPECT_THAT(said, ::testing::Not(HasSubstr("already taken")));
  EXPECT_EQ(published, (std::vector<std::string>{"A", long_name + "1", long_name + "2", "my-ext",
                                                 "t\xEF\xBF\xBD", "x41"}));
  EXPECT_EQ(host->loaded("A")->host, "x41");
  EXPECT_EQ(host->loaded("x41")->host, "x783431");
  EXPECT_EQ(host->loaded("my-ext")->host, "my-ext");
  EXPECT_NE(host->loaded(long_name + "1")->host, host->loaded(long_name + "2")->host);
}

// The engine keeps each origin's IndexedDB, localStorage and caches where no one can move them:
// a host a folder had in an earlier version (x41 for the folder "x41") is never given to the
// folder whose host it is now ("A"), neither at the run that notes the retired hosts nor at a
// later one, when the folder that had it is gone; an incognito host keeps nothing to take.
TEST_F(ExtensionHost, AHostAnotherFolderHadBeforeIsGivenToNone) {
  const fs::path extensions = root / "extensions";
  const fs::path storage = root / "extension-storage";
  const auto load = [&](const std::vector<std::string>& names, bool ephemeral) {
    fs::remove_all(extensions);
    for (const std::string& name : names) {
      fs::create_directories(extensions / name);
      std::ofstream(extensions / name / "manifest.json") << manifest("[]");
    }
    StepExecutor executor;
    std::vector<std::string> ids;
    std::vector<fs::path> folders;
    for (const std::string& name : names)
      folders.push_back(extensions / name);
    Host host(executor, extensions, folders, ephemeral, {}, storage);
    for (std::size_t i = 0; i < names.size(); ++i)
      executor.finish_worker(i);
    return host.loaded_ids();
  };
  struct Case {
    std::vector<std::string> names;
    bool ephemeral;
    std::vector<std::string> loaded;
    std::string said;
  } cases[] = {
      // The first run notes the hosts of that run's folders; "A" already beside "x41" may have
      // found x41's data under the old host.
      {{"A", "my-ext", "x41"}, false, {"my-ext", "x41"}, "x41 was another extension's"},
      {{"A", "my-ext"}, false, {"my-ext"}, "x41 was another extension's"},
      {{"A"}, true, {"A"}, ""},
      {{"B", "x42"}, false, {"B", "x42"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load(c.names, c.ephemeral), c.loaded);
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (c.said.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_THAT(said, HasSubstr("[Vimo] Could not load the extension A: its page host " + c.said +
                                  " in an earlier version, whose pages' data is still "
                                  "kept there\n"));
    }
  }
  std::ifstream noted(storage / "retired-hosts");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(noted), {}), "x41\n");
}

// The background pages count as loading until they say they are ready, whichever ends first:
// their loads or the extensions'.
TEST_F(ExtensionHost, FirstLoadWaitsForTheBackgroundPagesAndTheLastExtension) {
  write({{"a/manifest.json", manifest("[]")}, {"b/manifest.json", manifest("[]")}});
  StepExecutor executor;
  Host* host = nullptr;
  std::set<std::string> started;
  // As the runtime does: each background starts when its extension is first seen loaded.
  HostSlot slot(executor, [&](const std::vector<shell::HostedExtension>& loaded) {
    for (const auto& extension : loaded) {
      if (host && started.insert(extension.id).second) host->background_starting(extension.id);
    }
  });
  host = slot.configuration(root, false);
  ASSERT_NE(host, nullptr);
  int ran = 0;
  host->when_ready([&] { ++ran; });
  executor.finish_worker(0);
  host->background_ready("a");
  host->background_ready("unknown");
  EXPECT_EQ(ran, 0);
  executor.finish_worker(1);
  EXPECT_EQ(ran, 0);
  host->background_ready("b");
  EXPECT_EQ(ran, 1);
  // A background started again later (its extension reloaded) holds new work in the same way.
  host->background_starting("a");
  host->when_ready([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  host->background_ready("a");
  EXPECT_EQ(ran, 2);
}

TEST_F(ExtensionHost, FirstLoadGoesOnWithoutExtensionsAfterThreeSeconds) {
  write({{"a/manifest.json", manifest("[]")}, {"b/manifest.json", "not json"}});
  StepExecutor executor;
  HostSlot slot(executor, nullptr);
  Host* host = slot.configuration(root, true);
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(host->ephemeral());
  int first = 0;
  int second = 0;
  host->when_ready([&] { ++first; });
  ::testing::internal::CaptureStderr();
  executor.finish_worker(1);
  executor.advance(kReadyLimit - std::chrono::milliseconds(1));
  EXPECT_EQ(first, 0);
  host->when_ready([&] { ++second; });
  executor.advance(std::chrono::milliseconds(1));
  // Both queued callbacks go with the first timer, under one line.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  // The second callback's own timer finds nothing left; a callback queued after it waits its
  // own 3 seconds.
  executor.advance(kReadyLimit);
  int third = 0;
  host->when_ready([&] { ++third; });
  executor.advance(kReadyLimit - std::chrono::milliseconds(1));
  EXPECT_EQ(third, 0);
  executor.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(third, 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[Vimo] Could not read the extension b: manifest.json is not valid JSON: "
            "expected ident at line 1 column 2\n"
            "[Vimo] Extensions are still loading; opening the page without them\n"
            "[Vimo] Extensions are still loading; opening the page without them\n");
  EXPECT_TRUE(host->loading());
}

// The settings pages start only once every extension has loaded, not when the first page load
// stops waiting; a reload re-reads the folder and the set the shell gets follows it.
TEST_F(ExtensionHost, WhenLoadedWaitsForEveryExtensionAndReloadRereadsOne) {
  write({{"a/manifest.json", manifest("[]")}, {"b/manifest.json", manifest("[]")}});
  StepExecutor executor;
  std::vector<std::vector<std::string>> published;
  HostSlot slot(executor, [&](std::vector<shell::HostedExtension> loaded) {
    std::vector<std::string> names;
    for (const auto& extension : loaded)
      names.push_back(extension.id + ":" + extension.manifest.substr(0, 21));
    published.push_back(names);
  });
  int made = 0;
  slot.on_host([&](Host&) { ++made; });
  Host* host = slot.configuration(root, false);
  ASSERT_NE(host, nullptr);
  slot.configuration(root, false);
  EXPECT_EQ(made, 1);
  int loaded = 0;
  host->when_loaded([&] { ++loaded; });
  executor.finish_worker(0);
  ::testing::internal::CaptureStderr();
  host->when_ready([] {});
  executor.advance(kReadyLimit);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(loaded, 0);
  EXPECT_FALSE(host->reload("b"));
  executor.finish_worker(1);
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(host->loaded_ids(), (std::vector<std::string>{"a", "b"}));
  host->when_loaded([&] { ++loaded; });
  EXPECT_EQ(loaded, 2);

  write({{"a/manifest.json", R"({"manifest_version": 3, "name": "y"})"}});
  EXPECT_FALSE(host->reload("c"));
  ASSERT_TRUE(host->reload("a"));
  executor.finish_worker(2);
  EXPECT_EQ(published.back(),
            (std::vector<std::string>{R"(a:{"manifest_version":3)", R"(b:{"manifest_version":2)"}));
  write({{"b/manifest.json", "{"}});
  ASSERT_TRUE(host->reload("b"));
  ::testing::internal::CaptureStderr();
  executor.finish_worker(3);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[Vimo] Could not read the extension b: manifest.json is not valid JSON"));
  EXPECT_EQ(published.back().size(), 1u);
  EXPECT_EQ(host->loaded_ids(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(loaded, 2);
}

TEST_F(ExtensionHost, NoHostWithoutExtensionFolders) {
  write({{"plain-file", "x"}, {"empty/readme", "x"}});
  StepExecutor executor;
  HostSlot slot(executor, [](std::vector<shell::HostedExtension>) { FAIL(); });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(slot.configuration(root, false), nullptr);
  EXPECT_EQ(slot.configuration(root / "missing", false), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // A folder that gains an extension later gets its host at the next window.
  write({{"late/manifest.json", manifest("[]")}});
  HostSlot later(executor, nullptr);
  EXPECT_NE(later.configuration(root, false), nullptr);
}

}  // namespace
}  // namespace vimo::extensions
