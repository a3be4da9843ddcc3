// Downloads the engine carries out itself: name choice, free and reserved destinations, toasts
// and refusals.
#include "app/download/engine_downloads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fake_shell.h"
#include "temp_dir.h"

namespace vimo::download {
namespace {

using vimo::testing::TempDir;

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

class EngineDownloadsTest : public ::testing::Test {
 protected:
  TempDir home;
  vimo::testing::FakeApp app{home.path()};
  LastDownload last;
  std::map<std::string, std::string> env;

  EngineDownloadsTest() {
    for (const char* label : {"vimo", "vimo-2"}) {
      shell::WindowSpec spec;
      spec.label = label;
      spec.url = "https://app.test/";
      (void)app.create_window(spec);
    }
  }

  EngineDownloads make(std::optional<std::string> setting) {
    return EngineDownloads(app, app.facilities.paths, std::move(setting), &last,
                           [this](const char* name) -> std::optional<std::string> {
                             auto found = env.find(name);
                             if (found == env.end()) return std::nullopt;
                             return found->second;
                           });
  }
  std::vector<std::string>& scripts(const std::string& label) {
    return app.fake_window(label)->view.scripts;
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
                     shell::DownloadResult::Succeeded);
  app.clock.run_until_idle();
  EXPECT_EQ(last.get(), folder() + "/report-1.pdf");
  EXPECT_EQ(scripts("vimo-2"),
            std::vector<std::string>{toast_script_with_action(
                "Download successful, click to show in folder~", "reveal_download")});
  EXPECT_TRUE(scripts("vimo").empty());
}

TEST_F(EngineDownloadsTest, FinishWithoutEntryUsesReportedPathAndFallsBackToMainWindow) {
  env["LANG"] = "zh_CN.UTF-8";
  auto downloads = make(folder());
  // The requesting window is gone: the main window shows it, in the environment's language.
  downloads.finished("vimo-9", "https://h.test/never-requested", std::nullopt,
                     shell::DownloadResult::Succeeded);
  downloads.finished("vimo-9", "https://h.test/x", std::string("/somewhere/x.bin"),
                     shell::DownloadResult::Failed);
  app.clock.run_until_idle();
  EXPECT_EQ(scripts("vimo"), (std::vector<std::string>{toast_script("下载成功，已保存到下载目录~"),
                                                       toast_script("下载失败~")}));
  EXPECT_EQ(last.get(), std::nullopt);

  // With no window at all nothing is shown and nothing remembered.
  for (const auto& window : app.made)
    window->closed = true;
  downloads.finished("vimo-9", "https://h.test/y", std::string("/somewhere/y.bin"),
                     shell::DownloadResult::Succeeded);
  app.clock.run_until_idle();
  EXPECT_EQ(last.get(), std::nullopt);
}

TEST_F(EngineDownloadsTest, EachDownloadKeepsItsOwnDestinationUntilItFinishes) {
  auto downloads = make(folder());
  // Two downloads of one name (and one address) at once: the engine has created neither file
  // yet, so only the reservation keeps the second off the first one's destination.
  const auto first = downloads.requested("vimo", "https://h.test/f", "/e/a.bin");
  const auto second = downloads.requested("vimo", "https://h.test/f", "/e/a.bin");
  const auto other = downloads.requested("vimo", "https://h.test/g", "/e/a.bin");
  ASSERT_TRUE(first && second && other);
  EXPECT_EQ(*first, folder() + "/a.bin");
  EXPECT_EQ(*second, folder() + "/a-1.bin");
  EXPECT_EQ(*other, folder() + "/a-2.bin");

  // Each finish reports its own destination and is remembered as that one, in any order.
  downloads.finished("vimo", "https://h.test/f", second, shell::DownloadResult::Succeeded);
  app.clock.run_until_idle();
  EXPECT_EQ(last.get(), *second);
  downloads.finished("vimo", "https://h.test/f", first, shell::DownloadResult::Succeeded);
  app.clock.run_until_idle();
  EXPECT_EQ(last.get(), *first);

  // A finished download frees its name for the next one (which finds the file, if written).
  const auto again = downloads.requested("vimo", "https://h.test/f", "/e/a.bin");
  EXPECT_EQ(again, folder() + "/a.bin");

  // An engine that reports no destination gets the one reserved for its address.
  downloads.finished("vimo", "https://h.test/g", std::nullopt, shell::DownloadResult::Succeeded);
  app.clock.run_until_idle();
  EXPECT_EQ(last.get(), *other);
  EXPECT_EQ(
      scripts("vimo").back(),
      toast_script_with_action("Download successful, click to show in folder~", "reveal_download"));
}

TEST_F(EngineDownloadsTest, Refusals) {
  // An unusable folder: a log line, the cannot-save toast in the requesting window only.
  ::testing::internal::CaptureStderr();
  auto broken = make(std::string("relative/dir"));
  EXPECT_EQ(broken.requested("vimo-2", "https://h.test/f", "/e/a.bin"), std::nullopt);
  EXPECT_EQ(broken.requested("vimo-7", "https://h.test/f", "/e/a.bin"), std::nullopt);
  app.clock.run_until_idle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Vimo] Failed to resolve download dir: Download directory must be an absolute path "
            "or ~/path\n"
            "[Vimo] Failed to resolve download dir: Download directory must be an absolute path "
            "or ~/path\n");
  EXPECT_EQ(scripts("vimo-2"),
            std::vector<std::string>{toast_script("Cannot save to the download directory~")});
  EXPECT_TRUE(scripts("vimo").empty());

  // A folder whose path is not UTF-8: refused, no toast.
  ::testing::internal::CaptureStderr();
  auto not_text = make(home / "bad\xff");
  EXPECT_EQ(not_text.requested("vimo", "https://h.test/f", "/e/a.bin"), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Vimo] Download destination is not valid UTF-8\n");
  app.clock.run_until_idle();
  EXPECT_TRUE(scripts("vimo").empty());
}

}  // namespace
}  // namespace vimo::download
