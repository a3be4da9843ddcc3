/*
 * Builds small extension folders on disk and checks what the catalogue makes of them: which
 * subfolders count as extensions, and how a name and a page are taken from a manifest. Two readers
 * meet the same folder layout with different rules. read_installed falls back to the folder's name
 * where the manifest's name cannot be used, and gives nothing for a manifest that does not parse;
 * read_manifest instead returns an error saying what is wrong. The table tests clear "ext" before
 * each case, so nothing written for one case is there for the next.
 */
#include "app/extensions/catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/extensions/manifest.h"
#include "temp_dir.h"

namespace vimo::extensions {
namespace {

namespace fs = std::filesystem;

class ExtensionsFolder : public ::testing::Test {
 protected:
  // Writes `files` (path relative to root → content) and returns the root.
  void write(const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files) {
      // An ofstream creates no folders and would fail silently without this;
      // "ext/_locales/en/messages.json" needs three levels made under the root.
      fs::create_directories((root / path).parent_path());
      // The temporary stream is closed at the end of the statement, so the content is in the file
      // before the code under test reads it.
      std::ofstream(root / path, std::ios::binary) << content;
    }
  }
  // Declared before `root`, which is initialised from it: members are built in declaration order.
  vimo::testing::TempDir folder;
  const fs::path root = folder.path();
};

// Three entries have to drop out: "c" has no manifest, "plain-file" is not a folder, and in "d"
// the name manifest.json belongs to a folder.
TEST_F(ExtensionsFolder, ListsExtensionFoldersInPathOrder) {
  write({{"b/manifest.json", R"({"name":"B"})"},
         {"a/manifest.json", R"({"name":"A"})"},
         {"c/readme.txt", "no manifest"},
         {"plain-file", "x"},
         {"d/manifest.json/inner", "a folder named like the manifest"}});
  EXPECT_THAT(unpacked(root), ::testing::ElementsAre(root / "a", root / "b"));
  EXPECT_TRUE(unpacked(root / "missing").empty());
}

// Each case is one extension folder "ext" holding a manifest and, where given, the en messages.
TEST_F(ExtensionsFolder, ShowsNameAndPageByTheManifestRules) {
  struct Case {
    const char* what;
    std::string manifest;
    std::string messages;  // "_locales/en/messages.json"; empty for none
    // nullopt means nothing was read at all, which differs from an Installed that carries the
    // folder's name "ext" as its fallback.
    std::optional<Installed> expected;
  };
  const std::string localised = R"({"name":"__MSG_appName__","default_locale":"en"})";
  // A failed lookup gives "ext", but a message that is found and empty stays "". In the row with
  // two matching keys "APPNAME" wins although it is written second, since 'A' (0x41) sorts before
  // 'a' (0x61). The last member is expected true where the manifest holds an action object of one
  // of the three kinds, whether or not a page was found.
  const Case cases[] = {
      {"plain name", R"({"name":"Tool  "})", "", Installed{"ext", "Tool  ", std::nullopt}},
      {"localised, key matched ignoring case", localised,
       R"({"APPNAME":{"message":"Tool"},"other":{"message":"x"}})", Installed{"ext", "Tool", {}}},
      {"first key in byte order wins", localised,
       R"({"appname":{"message":"second"},"APPNAME":{"message":"first"}})",
       Installed{"ext", "first", {}}},
      {"localised to empty", localised, R"({"appName":{"message":""}})", Installed{"ext", "", {}}},
      {"no such key", localised, R"({"other":{"message":"x"}})", Installed{"ext", "ext", {}}},
      {"message not a string", localised, R"({"appName":{"message":5}})",
       Installed{"ext", "ext", {}}},
      {"messages not JSON", localised, "{,}", Installed{"ext", "ext", {}}},
      {"messages missing", localised, "", Installed{"ext", "ext", {}}},
      {"no default_locale", R"({"name":"__MSG_appName__"})", "", Installed{"ext", "ext", {}}},
      {"locale outside _locales", R"({"name":"__MSG_appName__","default_locale":"../en"})", "",
       Installed{"ext", "ext", {}}},
      {"no closing underscores", R"({"name":"__MSG_appName"})", "",
       Installed{"ext", "__MSG_appName", {}}},
      {"name not a string", R"({"name":7})", "", Installed{"ext", "ext", {}}},
      {"not an object", "[1,2]", "", Installed{"ext", "ext", {}}},
      {"popup with slashes", R"({"action":{"default_popup":"//x.html"}})", "",
       Installed{"ext", "ext", "x.html", true}},
      {"browser action popup", R"({"browser_action":{"default_popup":"/popup.html"}})", "",
       Installed{"ext", "ext", "popup.html", true}},
      {"empty popup stops the search",
       R"({"action":{"default_popup":""},"options_ui":{"page":"o.html"}})", "",
       Installed{"ext", "ext", std::nullopt, true}},
      {"a non-string popup is passed over",
       R"({"action":{"default_popup":5},"options_page":"opt.html"})", "",
       Installed{"ext", "ext", "opt.html", true}},
      {"a page action without a popup", R"({"page_action":{}})", "",
       Installed{"ext", "ext", std::nullopt, true}},
      {"an action that is not an object", R"({"action":"popup.html"})", "",
       Installed{"ext", "ext", std::nullopt, false}},
      {"comment", "{\"name\":\"A\" // note\n}", "", std::nullopt},
      {"trailing comma", R"({"name":"A",})", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, "messages missing" would find the file that "messages not JSON" wrote.
    // Removing a folder that is not there is no error, so the first case passes here too.
    fs::remove_all(root / "ext");
    write({{"ext/manifest.json", c.manifest}});
    if (!c.messages.empty()) write({{"ext/_locales/en/messages.json", c.messages}});
    EXPECT_EQ(read_installed(root / "ext"), c.expected);
  }
}

// "b" fails on its trailing comma and "c" is one byte over the size limit; neither keeps "a" from
// being listed.
TEST_F(ExtensionsFolder, InstalledLeavesOutWhatCannotBeRead) {
  write({{"a/manifest.json", R"({"name":"A"})"},
         {"b/manifest.json", R"({"name":"B",})"},
         {"c/manifest.json", std::string(kManifestLimit + 1, ' ')}});
  EXPECT_THAT(installed(root), ::testing::ElementsAre(Installed{"a", "A", std::nullopt}));
}

TEST(FolderName, ReplacesInvalidUtf8) {
  EXPECT_EQ(folder_name("/x/caf\xC3\xA9"), "caf\xC3\xA9");
  // The literal is split because a hex escape takes in every hex digit that follows: "\xFFb" would
  // be read as one escape.
  EXPECT_EQ(folder_name("/x/a\xFF"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A character cut short is one replacement, not one per byte.
  EXPECT_EQ(folder_name("/x/a\xF0\x9F\x98"), "a\xEF\xBF\xBD");
  // ED A0 80 would encode a surrogate, which UTF-8 forbids. A0 cannot follow ED, so no valid
  // beginning spans two bytes and each byte gets its own replacement, unlike the cut-off character
  // above.
  EXPECT_EQ(folder_name("/x/\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(ExtensionsFolder, ReadManifestChecksVersionNameAndSizes) {
  struct Case {
    const char* what;
    std::string manifest;
    std::string messages;
    std::string expected;  // the name, or "error: " and the start of the error
  };
  // The version must be the number 2 or 3, so the text "3" is refused. A localised name that
  // cannot be resolved is an error here, where read_installed would show the folder's name.
  const Case cases[] = {
      {"version 2", R"({"manifest_version":2,"name":"A"})", "", "A"},
      {"version 3 localised", R"({"manifest_version":3,"name":"__MSG_n__","default_locale":"en"})",
       R"({"n":{"message":"Named"}})", "Named"},
      {"version 1", R"({"manifest_version":1,"name":"A"})", "",
       "error: manifest.json has a manifest_version other than 2 or 3"},
      {"version as text", R"({"manifest_version":"3","name":"A"})", "",
       "error: manifest.json has a manifest_version other than 2 or 3"},
      {"no version", R"({"name":"A"})", "", "error: manifest.json has no manifest_version"},
      {"no name", R"({"manifest_version":3})", "", "error: manifest.json has no name"},
      {"not an object", "3", "", "error: manifest.json is not a JSON object"},
      {"not JSON", R"({"manifest_version":3,})", "", "error: manifest.json is not valid JSON: "},
      {"missing locale file", R"({"manifest_version":3,"name":"__MSG_n__","default_locale":"en"})",
       "", "error: messages.json is missing or not a file"},
      {"unknown message", R"({"manifest_version":3,"name":"__MSG_n__","default_locale":"en"})",
       R"({"m":{"message":"x"}})", "error: messages.json has no message n"},
      {"locale with a slash",
       R"({"manifest_version":3,"name":"__MSG_n__","default_locale":"en/../../x"})", "",
       "error: manifest.json has an invalid default_locale"},
      {"locale file too large",
       R"({"manifest_version":3,"name":"__MSG_n__","default_locale":"en"})",
       std::string(kMessagesLimit + 1, ' '), "error: messages.json is larger than 4194304 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root / "ext");
    write({{"ext/manifest.json", c.manifest}});
    if (!c.messages.empty()) write({{"ext/_locales/en/messages.json", c.messages}});
    auto manifest = read_manifest(root / "ext");
    // Folding the name and the error into one string lets a single matcher serve both kinds of
    // row.
    const std::string got = manifest ? manifest->name : "error: " + manifest.error();
    // Matching the start leaves the parser's own words after "not valid JSON: " open.
    EXPECT_THAT(got, ::testing::StartsWith(c.expected));
  }
  fs::remove_all(root / "ext");
  write({{"ext/manifest.json", std::string(kManifestLimit + 1, ' ')}});
  auto big = read_manifest(root / "ext");
  // Stops the test if a manifest came back, since error() below needs a failed result.
  ASSERT_FALSE(big);
  EXPECT_EQ(could_not_read("ext", big.error()),
            "Could not read the extension ext: manifest.json is larger than 1048576 bytes");
}

}  // namespace
}  // namespace vimo::extensions
