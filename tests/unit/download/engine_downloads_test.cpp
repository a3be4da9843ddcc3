// Downloads the engine carries out itself: name choice, free destination, the map from address
// to destination, toasts and refusals.
#include "app/download/engine_downloads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "manual_executor.h"
#include "temp_dir.h"

namespace vimo::download {
namespace {

using testing::TempDir;

TEST(EngineDownloadName, Table) {
  struct Case {
    std::string url;
    std::string proposed;
    std::string expected;
  };
  const Case cases[] = {
      {"https://h.test/a/b.pdf", "/home/u/Downloads/report.pdf", "report.pdf"},
      {"https://h.test/a/b.pdf", "/home/u/Downloads/report.pdf/", "report.pdf"},
      {"https://h.test/files/my%20file.pdf", "", "my%20file.pdf"},
      {"https://h.test/files/my%20file.pdf", "/tmp/..", "my%20file.pdf"},
      {"https://h.test/files/", "", "download"},
      {"blob:https://h.test/6a1e-77", "", "download"},
      {"data:text/plain,hello", "", "download"},
      {"not a url", "", "download"},
      {"https://h.test/x", "/tmp/bad\xff.bin", "bad\xef\xbf\xbd.bin"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine_download_name(c.url, c.proposed), c.expected) << c.url << " " << c.proposed;
  }
}

class FakeFolders : public UserFolders {
 public:
  std::string home;
  std::optional<std::string> xdg_download_dir() const override { return std::nullopt; }
  Result<std::string> home_dir() const override { return home; }
};

class FakeWindow : public ScriptTarget {
 public:
  std::vector<std::string> scripts;
  void evaluate_script(const std::string& script, std::function<void(Status)> done) override {
    scripts.push_back(script);
    done({});
  }
};

class EngineDownloadsTest : public ::testing::Test {
 protected:
  TempDir home;
  FakeFolders folders;
  vimo::testing::ManualExecutor executor;
  LastDownload last;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows{
      {"vimo", std::make_shared<FakeWindow>()}, {"vimo-2", std::make_shared<FakeWindow>()}};
  std::map<std::string, std::string> env;

  EngineDownloadsTest() { folders.home = home.path(); }

  EngineDownloads make(std::optional<std::string> setting) {
    return EngineDownloads(
        executor, folders, std::move(setting), &last,
        [this](const std::string& label) -> std::shared_ptr<ScriptTarget> {
          auto found = windows.find(label);
          return found == windows.end() ? nullptr : found->second;
        },
        [this](const char* name) -> std::optional<std::string> {
          auto found = env.find(name);
          if (found == env.end()) return std::nullopt;
          return found->second;
        });
  }
  std::string folder() const { return home / "dl"; }
};

TEST_F(EngineDownloadsTest, FreeDestinationAndFinishedToast) {
  auto downloads = make(folder());
  std::filesystem::create_directories(folder());
  std::ofstream(folder() + "/report.pdf") << "old";

  const auto destination = downloads.requested("vimo-2", "https://h.test/r", "/engine/report.pdf");
  ASSERT_EQ(destination, folder() + "/report-1.pdf");
  // The engine reports its own idea of the path; the chosen destination wins.
  downloads.finished("vimo-2", "https://h.test/r", std::string("/engine/report.pdf"),
                     EngineDownloadResult::Succeeded);
  executor.run_until_idle();
  EXPECT_EQ(last.get(), folder() + "/report-1.pdf");
  EXPECT_EQ(windows["vimo-2"]->scripts,
            std::vector<std::string>{toast_script_with_action(
                "Download successful, click to show in folder~", "reveal_download")});
  EXPECT_TRUE(windows["vimo"]->scripts.empty());
}

TEST_F(EngineDownloadsTest, FinishWithoutEntryUsesReportedPathAndFallsBackToMainWindow) {
  env["LANG"] = "zh_CN.UTF-8";
  auto downloads = make(folder());
  // The requesting window is gone: the main window shows it, in the environment's language.
  downloads.finished("vimo-9", "https://h.test/never-requested", std::nullopt,
                     EngineDownloadResult::Succeeded);
  downloads.finished("vimo-9", "https://h.test/x", std::string("/somewhere/x.bin"),
                     EngineDownloadResult::Failed);
  executor.run_until_idle();
  EXPECT_EQ(windows["vimo"]->scripts,
            (std::vector<std::string>{toast_script("下载成功，已保存到下载目录~"),
                                      toast_script("下载失败~")}));
  EXPECT_EQ(last.get(), std::nullopt);

  // With no window at all nothing is shown and nothing remembered.
  windows.clear();
  downloads.finished("vimo-9", "https://h.test/y", std::string("/somewhere/y.bin"),
                     EngineDownloadResult::Succeeded);
  executor.run_until_idle();
  EXPECT_EQ(last.get(), std::nullopt);
}

TEST_F(EngineDownloadsTest, SameAddressTwiceSharesOneEntry) {
  auto downloads = make(folder());
  const auto first = downloads.requested("vimo", "https://h.test/f", "/e/a.bin");
  const auto second = downloads.requested("vimo", "https://h.test/f", "/e/b.bin");
  ASSERT_TRUE(first && second);
  downloads.finished("vimo", "https://h.test/f", std::nullopt, EngineDownloadResult::Succeeded);
  EXPECT_EQ(last.get(), *second);
  downloads.finished("vimo", "https://h.test/f", std::nullopt, EngineDownloadResult::Succeeded);
  EXPECT_EQ(last.get(), *second);  // the entry is gone; no path, so nothing new is remembered
  executor.run_until_idle();
  EXPECT_EQ(windows["vimo"]->scripts.back(),
            toast_script("Download successful, saved to download directory~"));
}

TEST_F(EngineDownloadsTest, Refusals) {
  // An unusable folder: a log line, the cannot-save toast in the requesting window only.
  ::testing::internal::CaptureStderr();
  auto broken = make(std::string("relative/dir"));
  EXPECT_EQ(broken.requested("vimo-2", "https://h.test/f", "/e/a.bin"), std::nullopt);
  EXPECT_EQ(broken.requested("vimo-7", "https://h.test/f", "/e/a.bin"), std::nullopt);
  executor.run_until_idle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Vimo] Failed to resolve download dir: Download directory must be an absolute path "
            "or ~/path\n"
            "[Vimo] Failed to resolve download dir: Download directory must be an absolute path "
            "or ~/path\n");
  EXPECT_EQ(windows["vimo-2"]->scripts,
            std::vector<std::string>{toast_script("Cannot save to the download directory~")});
  EXPECT_TRUE(windows["vimo"]->scripts.empty());

  // A folder whose path is not UTF-8: refused, no toast.
  ::testing::internal::CaptureStderr();
  auto not_text = make(home / "bad\xff");
  EXPECT_EQ(not_text.requested("vimo", "https://h.test/f", "/e/a.bin"), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Vimo] Download destination is not valid UTF-8\n");
  executor.run_until_idle();
  EXPECT_TRUE(windows["vimo"]->scripts.empty());
}

}  // namespace
}  // namespace vimo::download
