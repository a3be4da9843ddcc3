#include "app/extensions/storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vimo::extensions {
namespace {

namespace fs = std::filesystem;

class ExtensionStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vimo-storage-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root, fs::perms::owner_all, ignored);
    fs::remove_all(root, ignored);
  }
  std::string file_text(const std::string& name) {
    std::ifstream in(root / "storage" / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path root;
};

TEST_F(ExtensionStorage, AnswersRequestsAndKeepsEachExtensionsDataInItsOwnFile) {
  fs::create_directories(root / "storage");
  std::ofstream(root / "storage" / "a.json") << R"({"kept": true, "n": 1})";
  Storage storage(root / "storage");
  const struct {
    std::string id;
    std::string request;
    std::string reply;
  } steps[] = {
      {"a", R"({"method":"storage.local.get","args":[null]})", R"({"value":{"kept":true,"n":1}})"},
      {"a", R"({"method":"storage.local.get","args":[{"kept":false,"x":7}]})",
       R"({"value":{"kept":true,"x":7}})"},
      {"a", R"({"method":"storage.local.get","args":["n"]})", R"({"value":{"n":1}})"},
      {"a", R"({"method":"storage.local.get","args":[["n","missing"]]})", R"({"value":{"n":1}})"},
      {"a", R"({"method":"storage.local.set","args":[{"n":2,"s":"x"}]})", R"({"value":null})"},
      {"a", R"({"method":"storage.local.remove","args":["kept"]})", R"({"value":null})"},
      {"b", R"({"method":"storage.local.set","args":[{"other":1}]})", R"({"value":null})"},
      {"a", R"({"method":"storage.local.get","args":[null]})", R"({"value":{"n":2,"s":"x"}})"},
      {"a", R"({"method":"storage.local.set","args":[5]})",
       R"({"error":"storage.local.set takes an object"})"},
      {"a", R"({"method":"tabs.query","args":[]})", R"({"error":"Unknown method tabs.query"})"},
      {"a", R"(not json)", R"({"error":"The request is not a JSON object"})"},
      {"a", R"({"method":"storage.local.get"})", R"({"error":"The request names no method"})"},
  };
  for (const auto& step : steps)
    EXPECT_EQ(storage.handle(step.id, step.request), step.reply) << step.request;
  EXPECT_EQ(file_text("a.json"), R"({"n":2,"s":"x"})");
  EXPECT_EQ(file_text("b.json"), R"({"other":1})");
  struct stat info {};
  ASSERT_EQ(::stat((root / "storage" / "a.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A new session reads what the last one kept; clear empties it.
  Storage later(root / "storage");
  EXPECT_EQ(later.handle("b", R"({"method":"storage.local.get","args":[null]})"),
            R"({"value":{"other":1}})");
  EXPECT_EQ(later.handle("b", R"({"method":"storage.local.clear","args":[]})"),
            R"({"value":null})");
  EXPECT_EQ(file_text("b.json"), "{}");
}

TEST_F(ExtensionStorage, RefusesWhatCannotBeKeptAndLosesNothing) {
  Storage storage(root / "storage");
  ASSERT_EQ(storage.handle("a", R"({"method":"storage.local.set","args":[{"k":1}]})"),
            R"({"value":null})");
  const std::string big(kStorageQuota, 'x');
  EXPECT_EQ(storage.handle("a", R"({"method":"storage.local.set","args":[{"big":")" + big +
                                    big.substr(0, 5000) + "\"}]}"),
            R"({"error":"The request is too large"})");
  EXPECT_EQ(storage.handle("a", R"({"method":"storage.local.set","args":[{"big":")" +
                                    big.substr(10) + "\"}]}"),
            R"({"error":"QUOTA_BYTES quota exceeded"})");
  // A folder that cannot be written: the set is refused and the data stays as it was.
  fs::permissions(root / "storage", fs::perms::owner_read | fs::perms::owner_exec);
  const std::string refused =
      storage.handle("a", R"({"method":"storage.local.set","args":[{"k":2}]})");
  if (::geteuid() != 0) {
    EXPECT_THAT(refused, ::testing::HasSubstr("The data could not be saved"));
    EXPECT_EQ(storage.handle("a", R"({"method":"storage.local.get","args":[null]})"),
              R"({"value":{"k":1}})");
  }
  // Memory only: nothing is written.
  Storage memory(std::nullopt);
  EXPECT_EQ(memory.handle("a", R"({"method":"storage.local.set","args":[{"k":3}]})"),
            R"({"value":null})");
  EXPECT_EQ(memory.handle("a", R"({"method":"storage.local.get","args":["k"]})"),
            R"({"value":{"k":3}})");
}

}  // namespace
}  // namespace vimo::extensions
