// Download messages, their language rules, the toast scripts and the last-download memory.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/download/messages.h"
#include "app/download/toast.h"
#include "fake_shell.h"

namespace vimo::download {
namespace {

using Env = std::map<std::string, std::string>;

// The lambda holds its own copy of the map, so the lookup stays valid after the argument is gone.
// An unset variable gives nullopt and one set to "" gives an empty string, a difference the
// environment rules depend on.
EnvironmentLookup lookup(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
}

TEST(DownloadMessages, LanguageTagRules) {
  const Env chinese_env{{"LANG", "zh_CN.UTF-8"}};
  // Matching is case-sensitive, so "ZH-cn" is English, and a region code counts anywhere in the
  // tag, as in "xTWx". With a Chinese environment behind every row, the English results show that
  // even an empty tag does not fall through to it.
  const std::pair<std::string, MessageLanguage> cases[] = {
      {"zh-TW", MessageLanguage::Chinese}, {"zh", MessageLanguage::Chinese},
      {"en-CN", MessageLanguage::Chinese}, {"fr-HK", MessageLanguage::Chinese},
      {"en-US", MessageLanguage::English}, {"ZH-cn", MessageLanguage::English},
      {"", MessageLanguage::English},      {"xTWx", MessageLanguage::Chinese},
  };
  for (const auto& [tag, expected] : cases) {
    // A tag decides alone: the environment is not consulted.
    EXPECT_EQ(message_language(tag, lookup(chinese_env)), expected) << "tag: " << tag;
  }
}

TEST(DownloadMessages, EnvironmentRules) {
  struct Case {
    Env env;
    MessageLanguage expected;
  };
  // The first variable that is set decides, even when it is empty: LANG="" gives English although
  // LC_ALL is Chinese. LANG goes before LC_ALL, and both LANG and LC_MESSAGES go before LANGUAGE.
  const Case cases[] = {
      {{}, MessageLanguage::English},
      {{{"LANG", ""}, {"LC_ALL", "zh_CN.UTF-8"}}, MessageLanguage::English},
      {{{"LC_ALL", "zh_CN.UTF-8"}}, MessageLanguage::Chinese},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_CN"}}, MessageLanguage::English},
      {{{"LANGUAGE", "zh_TW:en"}}, MessageLanguage::Chinese},
      {{{"LC_MESSAGES", "de_DE"}, {"LANGUAGE", "zh"}}, MessageLanguage::English},
      // A value that is not text is passed over, not taken as decided.
      {{{"LANG", "\xff"}, {"LC_ALL", "zh_HK"}}, MessageLanguage::Chinese},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_language(std::nullopt, lookup(c.env)), c.expected)
        << "LANG set: " << c.env.count("LANG");
  }
}

TEST(DownloadMessages, TextsInBothLanguages) {
  // The empty environment leaves the choice to the tag. The last check passes no tag either and so
  // reaches the English default.
  const Env none;
  EXPECT_EQ(get_download_message_with_lang(DownloadMessage::Started, "en", lookup(none)),
            "Start downloading~");
  EXPECT_EQ(get_download_message_with_lang(DownloadMessage::Saved, "zh", lookup(none)),
            "下载成功，已保存到下载目录~");
  EXPECT_EQ(get_download_message_with_lang(DownloadMessage::SavedClickToShow, "en", lookup(none)),
            "Download successful, click to show in folder~");
  EXPECT_EQ(get_download_message_with_lang(DownloadMessage::Failed, "zh", lookup(none)),
            "下载失败~");
  EXPECT_EQ(get_download_message_with_lang(DownloadMessage::CannotSave, std::nullopt, lookup(none)),
            "Cannot save to the download directory~");
}

TEST(ToastScript, ExactTextsAndNoWayOutOfTheLiteral) {
  EXPECT_EQ(toast_script("Download failed~"), "vimoToast(\"Download failed~\");");
  EXPECT_EQ(toast_script_with_action("下载成功，点击在文件夹中显示~", "reveal_download"),
            "vimoToast(\"下载成功，点击在文件夹中显示~\", \"reveal_download\");");
  // The input tries to close the string literal and run its own call. Each quote gains a
  // backslash, the backslash is doubled and the line break becomes the two characters \n, so the
  // whole text stays inside one literal.
  EXPECT_EQ(toast_script("a\"); alert(1); (\"\\\n"),
            "vimoToast(\"a\\\"); alert(1); (\\\"\\\\\\n\");");
}

std::shared_ptr<testing::FakeWindow> make_window() {
  shell::WindowSpec spec;
  spec.label = "vimo";
  return std::make_shared<testing::FakeWindow>(spec);
}

TEST(ShowDownloadFinished, RecordsPathAndOffersReveal) {
  testing::ManualExecutor executor;
  auto window = make_window();
  const std::weak_ptr<shell::Window> target = window;
  // A reference, not a copy, so it shows the scripts added by later runs of the executor.
  const auto& scripts = window->view.scripts;
  LastDownload last;
  // Left empty: the language tag passed to each call settles the language.
  const Env english;

  show_download_finished(executor, target, std::string("/d/a.pdf"), "en", &last, lookup(english));
  show_download_finished(executor, target, std::string("/d/b.pdf"), "en", &last, lookup(english));
  // Without a path there is nothing to reveal: the plain message, the memory unchanged.
  show_download_finished(executor, target, std::nullopt, "en", &last, lookup(english));
  // Toasts and the memory are handled on the main thread, not on the caller's.
  EXPECT_TRUE(scripts.empty());
  // The calls above have only queued their work, so the memory is still empty.
  EXPECT_EQ(last.get(), std::nullopt);
  executor.run_until_idle();

  // The second path replaced the first, and the third call, which had no path, did not clear it.
  EXPECT_EQ(last.get(), "/d/b.pdf");
  // ASSERT guards the indexing below: with fewer than three scripts, scripts[2] would read past
  // the end.
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0],
            "vimoToast(\"Download successful, click to show in folder~\", \"reveal_download\");");
  EXPECT_EQ(scripts[2], "vimoToast(\"Download successful, saved to download directory~\");");

  // Without a registered memory the click-to-show toast still appears.
  show_download_finished(executor, target, std::string("/d/c.pdf"), "zh", nullptr, lookup(english));
  // Another drain is needed, since the first one ended before this toast was queued.
  executor.run_until_idle();
  EXPECT_EQ(scripts.back(), "vimoToast(\"下载成功，点击在文件夹中显示~\", \"reveal_download\");");
}

TEST(ShowToast, AWindowThatHasGoneIsOnlyLogged) {
  testing::ManualExecutor executor;
  auto window = make_window();
  ::testing::internal::CaptureStderr();
  show_toast(executor, window, "Download failed~");
  // Drained before the window is marked closed, so the first toast reaches an open window.
  executor.run_until_idle();
  window->closed = true;
  show_toast(executor, window, "Download failed~");
  show_toast(executor, std::weak_ptr<shell::Window>{}, "Download failed~");
  executor.run_until_idle();
  // One line is for the closed window and one for the expired pointer, which share the same
  // wording. The queue has to be drained before this, because reading the captured text also ends
  // the capture.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Vimo] Failed to show toast: the window is closed\n"
            "[Vimo] Failed to show toast: the window is closed\n");
  // Only the toast shown while the window was open left a script.
  EXPECT_EQ(window->view.scripts, std::vector<std::string>{toast_script("Download failed~")});
}

}  // namespace
}  // namespace vimo::download
