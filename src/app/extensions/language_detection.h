#pragma once

// i18n.detectLanguage: n-gram language guessing with libexttextcat's models. The library names
// one language when its best guess beats every other by its own margin, several when they come
// too close to tell apart, and none for text without enough letters or that resembles too many.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "base/json/value.h"
#include "base/result.h"

namespace vimo::extensions {

// The text a detection looks at: more says nothing new about its language and only costs time.
inline constexpr std::size_t kDetectionLimit = 4096;
// Detections that may wait for their turn; more are refused.
inline constexpr std::size_t kDetectionsWaiting = 64;

struct DetectedLanguage {
  std::string language;  // an ISO 639 code ("en", "haw"; "zh-CN" and "zh-TW"), or "und"
  int percentage = 0;
  friend bool operator==(const DetectedLanguage&, const DetectedLanguage&) = default;
};

struct LanguageGuess {
  bool reliable = false;
  std::vector<DetectedLanguage> languages;
};

// Where Debian puts the library's models (its "fpdb.conf" and the files it lists).
std::filesystem::path installed_language_models();

// The library's name of a model ("en--utf8", "zh-CN-utf8", "uz-Cyrl-utf8") as a language code.
std::string language_code(std::string_view model);

// {"isReliable", "languages": [{"language", "percentage"}]}
json::Value guess_value(const LanguageGuess& guess);

class LanguageDetector {
 public:
  // `models`: the folder of the library's "fpdb.conf" and the models it lists; read at the
  // first detection.
  explicit LanguageDetector(std::filesystem::path models);
  ~LanguageDetector();
  LanguageDetector(const LanguageDetector&) = delete;
  LanguageDetector& operator=(const LanguageDetector&) = delete;

  // The languages of the first kDetectionLimit bytes of `text` (UTF-8): one that the library
  // tells apart is reliable and all of the text; near ties share it and are not reliable; "und"
  // when it cannot tell. An error only when the models cannot be read. Blocking (about a
  // millisecond, and the models' loading the first time): run it on a worker. Any thread.
  Result<LanguageGuess> detect(std::string_view text);

 private:
  std::filesystem::path m_models;
  std::mutex m_mutex;
  void* m_handle = nullptr;
  void* m_candidates = nullptr;
  bool m_tried = false;
};

// The detections the extensions ask for, one worker at a time: an extension asking in a loop
// takes one of the shared workers, never all of them, and at most kDetectionsWaiting wait. Main
// thread.
class LanguageQueue {
 public:
  using Answer = std::function<void(const Result<LanguageGuess>& guess)>;

  LanguageQueue(Executor& executor, std::shared_ptr<LanguageDetector> detector)
      : m_executor(executor), m_detector(std::move(detector)) {}

  // `answer` on the main thread, in the order asked; at once with an error when too many wait.
  void detect(std::string text, Answer answer);

 private:
  void next();

  Executor& m_executor;
  // Shared with the worker, which may outlive the queue.
  std::shared_ptr<LanguageDetector> m_detector;
  std::deque<std::pair<std::string, Answer>> m_waiting;
  bool m_running = false;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace vimo::extensions
