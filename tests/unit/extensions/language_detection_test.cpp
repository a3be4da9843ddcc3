/*
 * Language detection is checked at three levels: a detector called directly, a queue that passes
 * detections to workers, and the mapping from model names to language codes. The tests that expect
 * a real language load the installed models, so their results depend on what those models say. In
 * the queue test the detector is shared with the queue and a ManualExecutor does the work, so an
 * accepted detection gives its answer when run_until_idle() is called, while a refusal comes back
 * from within detect() itself.
 */
#include "app/extensions/language_detection.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "manual_executor.h"

namespace vimo::extensions {
namespace {

TEST(LanguageDetection, NamesTheLanguageOfRealSentencesAndNoneForGarbage) {
  LanguageDetector detector(installed_language_models());
  const struct {
    const char* text;
    const char* first;
    bool reliable;
  } cases[] = {
      {"La réunion du comité aura lieu mardi pour discuter du budget de l'année prochaine.", "fr",
       true},
      {"Het comité komt dinsdag bijeen om de begroting voor volgend jaar te bespreken.", "nl",
       true},
      {"Комитет соберется во вторник, чтобы обсудить бюджет на следующий год.", "ru", true},
      {"素早い茶色の狐が怠惰な犬を飛び越える。", "ja", true},
      // Close relatives come too near to tell apart: the best guess first, not reliable.
      {"The committee will meet on Tuesday to discuss the budget for next year.", "en", false},
      {"Die Sitzung des Ausschusses findet am Dienstag statt, um den Haushalt zu besprechen.", "de",
       false},
      // Too few letters, no letters, or resembling too many languages at once.
      {"hello", "und", false},
      {"", "und", false},
      {"!!! ??? ... ,,, ;;; 123 456 789 000 111 222", "und", false},
      {"xkcd qwrt zzzp lkjh mnbv fdsa poiu ytre wqaz xswe dcvf rtgb nhyu jmki", "und", false},
  };
  for (const auto& c : cases) {
    auto guess = detector.detect(c.text);
    // Both asserts come before the first access to the entries: a failed detection or an empty
    // list would end the test here. Text without a known language must still yield one entry,
    // "und".
    ASSERT_TRUE(guess) << c.text;
    ASSERT_FALSE(guess->languages.empty()) << c.text;
    EXPECT_EQ(guess->languages.front().language, c.first) << c.text;
    EXPECT_EQ(guess->reliable, c.reliable) << c.text;
    // The shares are whole numbers that must add up to exactly 100, so a point lost in rounding
    // would show here, for "und" as well.
    const int total = std::accumulate(
        guess->languages.begin(), guess->languages.end(), 0,
        [](int sum, const DetectedLanguage& language) { return sum + language.percentage; });
    EXPECT_EQ(total, 100) << c.text;
  }
}

TEST(LanguageDetection, WeighsOnlyTheStartOfALongText) {
  LanguageDetector detector(installed_language_models());
  // French up to the limit, then four times as much English: the French start decides.
  std::string text;
  // The size is tested before each append, so the French ends at the limit or less than one
  // sentence past it, and no English falls within the first kDetectionLimit bytes.
  while (text.size() < kDetectionLimit)
    text += "La réunion du comité aura lieu mardi pour discuter du budget. ";
  while (text.size() < 5 * kDetectionLimit)
    text += "The committee will meet on Tuesday to discuss the budget for next year. ";
  auto guess = detector.detect(text);
  ASSERT_TRUE(guess);
  EXPECT_EQ(guess->languages.front().language, "fr");
}

TEST(LanguageDetection, MissingModelsAreAnErrorOnlyWhenTextIsWeighed) {
  LanguageDetector detector("/nonexistent/models");
  EXPECT_FALSE(detector.detect("La réunion du comité aura lieu mardi pour discuter du budget."));
  // Two letters are too few to weigh, so this is answered with "und" although the detector has no
  // models to load.
  EXPECT_EQ(detector.detect("hi")->languages.front().language, "und");
}

TEST(LanguageDetection, AskedInALoopTheyTakeOneWorkerAtATimeAndOnlySoManyWait) {
  testing::ManualExecutor executor;
  LanguageQueue queue(executor, std::make_shared<LanguageDetector>(installed_language_models()));
  std::vector<std::string> answers;
  const std::string french = "La réunion du comité aura lieu mardi pour discuter du budget.";
  // Even turns send digits, which give "und", and odd turns send French, so the answers reveal
  // their order. The three extra turns are the one that runs and two that find the queue full.
  for (std::size_t i = 0; i < kDetectionsWaiting + 3; ++i) {
    queue.detect(i % 2 ? french : "123", [&answers](const Result<LanguageGuess>& guess) {
      answers.push_back(guess ? guess->languages.front().language : guess.error());
    });
  }
  // One running, kDetectionsWaiting waiting, the rest refused at once.
  EXPECT_EQ(executor.spawned(), 1u);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], "Too many language detections are waiting");
  answers.clear();
  executor.run_until_idle();
  // The count was 1 before the executor ran: the waiting detections are spawned one after another,
  // as the one ahead of them ends.
  EXPECT_EQ(executor.spawned(), kDetectionsWaiting + 1);
  ASSERT_EQ(answers.size(), kDetectionsWaiting + 1);
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(answers[i], i % 2 ? "fr" : "und") << i;
}

TEST(LanguageDetection, ModelNamesBecomeLanguageCodes) {
  // The encoding suffix goes, and so do script and region, except for Chinese, where the region is
  // kept: "ha-NG-utf8" becomes "ha", but "zh-CN-utf8" becomes "zh-CN". A name that gives no
  // language becomes "und".
  const std::pair<const char*, const char*> cases[] = {
      {"en--utf8", "en"},         {"zh-CN-utf8", "zh-CN"},
      {"zh-TW-utf8", "zh-TW"},    {"uz-Cyrl-utf8", "uz"},
      {"az-cyrillic-utf8", "az"}, {"haw-utf8", "haw"},
      {"emk-Latn-utf8", "emk"},   {"ha-NG-utf8", "ha"},
      {"UNKNOWN", "und"},         {"", "und"},
  };
  for (const auto& [model, code] : cases)
    EXPECT_EQ(language_code(model), code) << model;
}

}  // namespace
}  // namespace vimo::extensions
