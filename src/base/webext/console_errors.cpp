#include "base/webext/console_errors.h"

#include "base/text/utf8.h"

namespace vimo::extensions {

namespace {

// At most `limit` bytes of `text`, cut before a character rather than inside one, as one line:
// a control character (a line break, an escape sequence) could make the log show a line the app
// never wrote.
std::string one_line(std::string_view text, std::size_t limit) {
  const std::string_view kept = text::utf8_prefix(text, limit);
  const bool cut = kept.size() < text.size();
  std::string out = text::repair_utf8(kept);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  if (cut) out += "…";
  return out;
}

}  // namespace

ConsoleErrorLog::Verdict ConsoleErrorLog::take(std::string_view extension_id, std::int64_t now_ms) {
  auto found = m_minutes.find(extension_id);
  if (found == m_minutes.end()) {
    found = m_minutes.emplace(std::string(extension_id), Minute{now_ms, 0}).first;
  }
  Minute& minute = found->second;
  if (now_ms - minute.start >= kMinuteMs || now_ms < minute.start) minute = Minute{now_ms, 0};
  ++minute.lines;
  if (minute.lines <= kLinesPerMinute) return Verdict::Show;
  return minute.lines == kLinesPerMinute + 1 ? Verdict::ShowLeftOut : Verdict::Drop;
}

std::string ConsoleErrorLog::line(const ConsoleError& error, Verdict verdict) {
  const std::string id = one_line(error.extension_id, kSourceLimit);
  if (verdict == Verdict::Drop) return {};
  if (verdict == Verdict::ShowLeftOut) {
    return "The extension " + id + " reports more errors; the others of this minute are left out";
  }
  std::string out =
      "The extension " + id + " reported an error: " + one_line(error.message, kMessageLimit);
  if (!error.source.empty()) {
    out += " (" + one_line(error.source, kSourceLimit);
    if (error.line > 0) out += ":" + std::to_string(error.line);
    out += ")";
  }
  return out;
}

}  // namespace vimo::extensions
