#pragma once

// The errors of an extension's own pages (its background page, popup, options and settings
// pages) as lines of the app's log: without them an extension that fails at start-up just does
// nothing, and nobody can tell why. An error's text comes from the page, so each line is bounded
// and made one line, and each extension gets a few lines a minute: a page that throws in a loop
// must not flood the log, nor the channel between the web process and the app.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vimo::extensions {

struct ConsoleError {
  std::string_view extension_id;
  std::string_view message;
  // The script's address and line, when the engine knows them.
  std::string_view source;
  unsigned line = 0;
};

class ConsoleErrorLog {
 public:
  // Lines of one extension in one minute; the next error of that minute gets a line saying the
  // rest is left out, and the others none.
  static constexpr int kLinesPerMinute = 10;
  static constexpr std::int64_t kMinuteMs = 60'000;
  // Bytes of the message and of the source address kept in a line.
  static constexpr std::size_t kMessageLimit = 500;
  static constexpr std::size_t kSourceLimit = 200;

  enum class Verdict { Show, ShowLeftOut, Drop };

  // Whether `extension_id`'s error at `now_ms` (a steady clock) is logged, counted against the
  // extension's minute.
  Verdict take(std::string_view extension_id, std::int64_t now_ms);

  // The log line (without the "[Vimo] " of the log) for `error` with the verdict `take` gave;
  // empty for Drop.
  static std::string line(const ConsoleError& error, Verdict verdict);

 private:
  struct Minute {
    std::int64_t start = 0;
    int lines = 0;
  };
  std::map<std::string, Minute, std::less<>> m_minutes;
};

}  // namespace vimo::extensions
