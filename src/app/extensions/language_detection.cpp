#include "app/extensions/language_detection.h"

#include <textcat.h>

#include <algorithm>
#include <utility>

#include "base/text/utf8.h"

#ifndef VIMO_TEXTCAT_MODELS
#define VIMO_TEXTCAT_MODELS "/usr/share/libexttextcat"
#endif

namespace vimo::extensions {

namespace {

// Fewer letters than this say too little: a word or two resembles a dozen languages.
constexpr std::size_t kLetterMinimum = 10;

// ASCII letters and every character beyond ASCII (the scripts the models know are letters
// there; digits, spaces and punctuation are ASCII).
std::size_t letters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte >= 0xC0) ++count;
  }
  return count;
}

LanguageGuess undetermined() {
  return {.reliable = false, .languages = {{"und", 100}}};
}

}  // namespace

std::filesystem::path installed_language_models() {
  return VIMO_TEXTCAT_MODELS;
}

std::string language_code(std::string_view model) {
  if (model.ends_with("-utf8")) model.remove_suffix(5);
  while (model.ends_with('-'))
    model.remove_suffix(1);
  // Chinese keeps its two written forms apart, as browsers name them.
  if (model == "zh-CN" || model == "zh-TW") return std::string(model);
  const std::string_view language = model.substr(0, model.find('-'));
  const bool plain =
      (language.size() == 2 || language.size() == 3) &&
      std::all_of(language.begin(), language.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  return plain ? std::string(language) : std::string("und");
}

json::Value guess_value(const LanguageGuess& guess) {
  json::Value languages = json::Value::array();
  for (const DetectedLanguage& language : guess.languages) {
    languages.push_back(json::Value::object()
                            .set("language", language.language)
                            .set("percentage", language.percentage));
  }
  return json::Value::object()
      .set("isReliable", guess.reliable)
      .set("languages", std::move(languages));
}

LanguageDetector::LanguageDetector(std::filesystem::path models) : m_models(std::move(models)) {}

LanguageDetector::~LanguageDetector() {
  if (!m_handle) return;
  textcat_ReleaseClassifyFullOutput(m_handle, static_cast<candidate_t*>(m_candidates));
  textcat_Done(m_handle);
}

Result<LanguageGuess> LanguageDetector::detect(std::string_view whole) {
  const std::string_view text = text::utf8_prefix(whole, kDetectionLimit);
  if (letters(text) < kLetterMinimum) return undetermined();
  std::lock_guard lock(m_mutex);
  if (!std::exchange(m_tried, true)) {
    const std::string conf = (m_models / "fpdb.conf").string();
    // The library puts the prefix in front of each model's file name as it is.
    const std::string prefix = m_models.string() + "/";
    m_handle = special_textcat_Init(conf.c_str(), prefix.c_str());
    if (m_handle) {
      textcat_SetProperty(m_handle, TCPROP_UTF8AWARE, TC_TRUE);
      m_candidates = textcat_GetClassifyFullOutput(m_handle);
    }
  }
  if (!m_handle || !m_candidates) {
    return fail("The language models could not be read from " + m_models.string());
  }
  auto* candidates = static_cast<candidate_t*>(m_candidates);
  const int count = textcat_ClassifyFull(m_handle, text.data(), text.size(), candidates);
  if (count <= 0) return undetermined();
  LanguageGuess guess;
  guess.reliable = count == 1;
  // Candidates are alternatives for the whole text, not parts of it: near ties share it.
  const int share = 100 / count;
  for (int i = 0; i < count; ++i) {
    std::string code = language_code(candidates[i].name ? candidates[i].name : "");
    const bool seen = std::any_of(guess.languages.begin(), guess.languages.end(),
                                  [&](const DetectedLanguage& l) { return l.language == code; });
    if (!seen) guess.languages.push_back({std::move(code), share});
  }
  // What the shares leave over goes to the best guess, so that they make 100 together.
  int total = 0;
  for (const DetectedLanguage& language : guess.languages)
    total += language.percentage;
  guess.languages.front().percentage += 100 - total;
  return guess;
}

void LanguageQueue::detect(std::string text, Answer answer) {
  if (m_waiting.size() >= kDetectionsWaiting) {
    return answer(fail(std::string("Too many language detections are waiting")));
  }
  m_waiting.emplace_back(std::move(text), std::move(answer));
  if (!m_running) next();
}

void LanguageQueue::next() {
  m_running = !m_waiting.empty();
  if (!m_running) return;
  auto [text, answer] = std::move(m_waiting.front());
  m_waiting.pop_front();
  std::weak_ptr<bool> alive = m_alive;
  m_executor.spawn([this, alive, detector = m_detector, text = std::move(text),
                    answer = std::move(answer), &executor = m_executor] {
    auto guess = std::make_shared<Result<LanguageGuess>>(detector->detect(text));
    executor.post([this, alive, guess, answer] {
      if (!alive.lock()) return;
      answer(*guess);
      next();
    });
  });
}

}  // namespace vimo::extensions
