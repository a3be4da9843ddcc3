/*
 * Checks that an extension's uninstall address is validated, stored in a JSON file and handed out
 * once the extension's folder has disappeared. The fixture's set() and start() each drive an
 * UninstallUrls on a manual executor, so callbacks have run by the time they return. State passes
 * from one simulated start to the next through the file alone, which kept() reads back as text. A
 * test picks the file path first, sets addresses, then alters the extension folders between
 * starts.
 */
#include "app/extensions/uninstall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "manual_executor.h"
#include "temp_dir.h"

namespace vimo::extensions {
namespace {

namespace fs = std::filesystem;

TEST(UninstallUrl, OnlyWebAddressesUpToTheLimitAreKept) {
  const std::string host = "https://example.org/";
  const struct {
    std::string url;
    bool accepted;
  } cases[] = {
      {"", true},  // clears
      {"https://example.org/bye?from=ext", true},
      {"http://127.0.0.1:8080/", true},
      {host + std::string(kUninstallUrlLimit - host.size(), 'a'), true},
      {host + std::string(kUninstallUrlLimit - host.size() + 1, 'a'), false},
      // Characters, not bytes: "é" takes two bytes and counts once.
      {[&host] {
         // Starts with the 20 bytes of host, and each pass adds two bytes but one character. The
         // bound of twice the remaining room thus stops at exactly kUninstallUrlLimit characters,
         // though the byte count is larger.
         std::string url = host;
         while (url.size() < host.size() + 2 * (kUninstallUrlLimit - host.size()))
           url += "é";
         return url;
       }(),
       true},
      {"ftp://example.org/", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!uninstall_url_error(c.url), c.accepted) << c.url;
}

class ExtensionUninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    add("kept");
    add("gone");
  }

  void add(const std::string& id) {
    fs::create_directories(folder / id);
    std::ofstream(folder / id / "manifest.json") << "{}";
  }
  std::optional<std::string> set(UninstallUrls& urls, const std::string& id,
                                 const std::string& url) {
    // The placeholder tells a callback that never ran from one that reported success with nullopt.
    // The callback writes to this local by reference, so the executor has to be drained before
    // returning.
    std::optional<std::string> outcome = "no answer";
    urls.set(id, url, [&](std::optional<std::string> error) { outcome = std::move(error); });
    executor.run_until_idle();
    return outcome;
  }
  // One start: what it opens.
  std::vector<std::string> start() {
    // A new object has nothing in memory from earlier calls, so what sweep() reports comes from
    // the file and the folder.
    UninstallUrls urls(executor, file);
    std::vector<std::string> opened;
    urls.sweep(folder, [&](const std::string& url) { opened.push_back(url); });
    executor.run_until_idle();
    return opened;
  }
  std::string kept() {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  testing::TempDir temp;
  fs::path root = temp.path();
  fs::path folder = root / "extensions";
  fs::path file = fs::path("/nonexistent");
  testing::ManualExecutor executor;
};

TEST_F(ExtensionUninstall, AnExtensionGoneSinceTheLastStartHasItsAddressOpenedOnce) {
  file = root / "data" / "uninstall.json";
  {
    UninstallUrls urls(executor, file);
    EXPECT_EQ(set(urls, "kept", "https://kept.example/bye"), std::nullopt);
    EXPECT_EQ(set(urls, "gone", "https://gone.example/bye"), std::nullopt);
    // A refused address leaves the earlier one in place, as the file contents below show.
    EXPECT_EQ(set(urls, "gone", "ftp://gone.example/"),
              "The uninstall URL must have the http or https scheme");
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Keys come out sorted: "kept" was set first but is written second.
  EXPECT_EQ(kept(), R"({"gone":"https://gone.example/bye","kept":"https://kept.example/bye"})");

  // While both are there, nothing opens.
  EXPECT_TRUE(start().empty());
  fs::remove_all(folder / "gone");
  EXPECT_EQ(start(), std::vector<std::string>{"https://gone.example/bye"});
  // The sweep that reported the address also dropped it from the file, which keeps the next start
  // silent.
  EXPECT_EQ(kept(), R"({"kept":"https://kept.example/bye"})");
  // Once only, even if it comes back and goes again without setting an address anew.
  add("gone");
  EXPECT_TRUE(start().empty());
  fs::remove_all(folder / "gone");
  EXPECT_TRUE(start().empty());
}

TEST_F(ExtensionUninstall, NothingOpensForAClearedAddressAMissingFolderOrAnIncognitoHost) {
  file = root / "uninstall.json";
  {
    UninstallUrls urls(executor, file);
    EXPECT_EQ(set(urls, "kept", "https://kept.example/bye"), std::nullopt);
    EXPECT_EQ(set(urls, "gone", "https://gone.example/bye"), std::nullopt);
    EXPECT_EQ(set(urls, "kept", ""), std::nullopt);
  }
  EXPECT_EQ(kept(), R"({"gone":"https://gone.example/bye"})");
  // A folder that cannot be listed (an unmounted drive) is no proof that anything was removed.
  const fs::path listed = folder;
  folder = root / "unmounted";
  EXPECT_TRUE(start().empty());
  EXPECT_EQ(kept(), R"({"gone":"https://gone.example/bye"})");
  folder = listed;
  // This folder goes but its address was cleared, while "gone" still has its folder, so neither
  // leads to an opening.
  fs::remove_all(folder / "kept");
  EXPECT_TRUE(start().empty());

  // A damaged file, or one edited to hold what the API refuses, opens nothing.
  std::ofstream(file) << R"({"gone":"file:///etc/passwd","kept":5})";
  // With this folder removed, a valid stored address would be opened, so silence shows that the
  // stored value itself was refused.
  fs::remove_all(folder / "gone");
  EXPECT_TRUE(start().empty());
  std::ofstream(file) << "not json";
  EXPECT_TRUE(start().empty());

  // An incognito host checks the address and keeps nothing.
  UninstallUrls memory(executor, std::nullopt);
  EXPECT_EQ(set(memory, "gone", "https://gone.example/bye"), std::nullopt);
  EXPECT_NE(set(memory, "gone", "javascript:1"), std::nullopt);
  std::vector<std::string> opened;
  // The "gone" folder is already absent, so an address held in memory would be reported.
  memory.sweep(folder, [&](const std::string& url) { opened.push_back(url); });
  executor.run_until_idle();
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace vimo::extensions
