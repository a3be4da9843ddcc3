/*
 * Remembers the title bar colour between runs as decimal text such as "12,34,56". Writing goes
 * through title_bar_color_text and reading through parse_title_bar_color, which is more lenient
 * than the writer: it accepts blanks and plus signs. Alpha is not stored.
 */
#include "app/window/title_bar_color.h"

#include <charconv>
#include <vector>

#include "base/fs/atomic_file.h"
#include "base/log.h"

namespace vimo {

namespace {

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  return text;
}

// Blanks go first, then one plus sign: " +34" gives 34. "-1", "256", "3x" and an empty field give
// none.
std::optional<uint8_t> parse_channel(std::string_view field) {
  field = trim(field);
  if (field.starts_with('+')) field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  unsigned value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The end check refuses trailing characters, which from_chars alone would leave unread and still
  // report success.
  if (error != std::errc() || end != field.data() + field.size() || value > 255)
    return std::nullopt;
  return static_cast<uint8_t>(value);
}

}  // namespace

std::string title_bar_color_text(shell::Rgba color) {
  return std::to_string(color.red) + "," + std::to_string(color.green) + "," +
         std::to_string(color.blue);
}

std::optional<shell::Rgba> parse_title_bar_color(std::string_view text) {
  text = trim(text);
  std::vector<std::string_view> fields;
  size_t start = 0;
  // Keeps empty fields, so "1,2," has three and fails on the last, while "1,2" fails on the count.
  for (;;) {
    const size_t comma = text.find(',', start);
    fields.push_back(
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (fields.size() != 3) return std::nullopt;
  auto red = parse_channel(fields[0]);
  auto green = parse_channel(fields[1]);
  auto blue = parse_channel(fields[2]);
  if (!red || !green || !blue) return std::nullopt;
  // The text has no alpha, so the colour comes back opaque whatever alpha was saved.
  return shell::Rgba{*red, *green, *blue, 255};
}

Status remember_title_bar_color(const shell::Paths& paths, shell::Rgba color) {
  auto folder = paths.app_data_dir();
  if (!folder) return fail(folder.error());
  if (auto written =
          write_file_atomically(*folder / kTitleBarColorFile, title_bar_color_text(color));
      !written) {
    return fail(written.error().text);
  }
  return {};
}

std::optional<shell::Rgba> remembered_title_bar_color(const shell::Paths& paths) {
  auto dir = paths.app_data_dir();
  // A folder that cannot be located, a missing file and malformed text all give none without a log
  // line; only a failed read is logged.
  if (!dir) return std::nullopt;
  auto text = read_small_file(*dir / kTitleBarColorFile, kTitleBarColorFileLimit);
  if (!text) {
    log_line("Ignoring the remembered title bar color: " + text.error().text);
    return std::nullopt;
  }
  if (!*text) return std::nullopt;
  return parse_title_bar_color(**text);
}

}  // namespace vimo
