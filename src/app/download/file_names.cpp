#include "app/download/file_names.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <vector>

#include "base/text/utf8.h"

namespace vimo::download {

namespace {

// A name's extension, with its dot: what follows the last dot, unless the only dot starts the
// name (".profile"). Empty when there is none.
std::string_view extension_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

// `name` within kMaxFileNameBytes: the stem is cut at a character boundary and the extension
// kept, as browsers do, unless the "extension" is too long to be one, when the whole name is cut.
std::string fit_file_name(std::string_view name) {
  if (name.size() <= kMaxFileNameBytes) return std::string(name);
  std::string_view extension = extension_of(name);
  if (extension.size() > kMaxFileNameBytes / 2) extension = {};
  const std::string_view stem = text::utf8_prefix(name.substr(0, name.size() - extension.size()),
                                                  kMaxFileNameBytes - extension.size());
  if (stem.empty()) return std::string(text::utf8_prefix(name, kMaxFileNameBytes));
  return std::string(stem) + std::string(extension);
}

std::string fit_file_name_piece(std::string_view piece) {
  return fit_file_name(text::replace_format_characters(piece, "_"));
}

}  // namespace

std::string sanitize_download_filename(std::string_view proposed) {
  // Walk the pieces between separators from the last one backwards.
  size_t end = proposed.size();
  for (;;) {
    const size_t sep = end == 0 ? std::string_view::npos : proposed.find_last_of("/\\", end - 1);
    const size_t begin = sep == std::string_view::npos ? 0 : sep + 1;
    std::string_view piece = text::trim_unicode_space(proposed.substr(begin, end - begin));
    if (!piece.empty()) {
      if (piece == "." || piece == "..") break;
      // A name with a leading dot would be hidden (and ".bash_profile" in the home folder would
      // run at the next login): the dots go, as the engine's own downloads drop them.
      // Dots and blanks go together until neither leads (". .x" would otherwise keep a dot).
      while (!piece.empty() && piece.front() == '.') {
        const size_t first = piece.find_first_not_of('.');
        piece = text::trim_unicode_space(
            piece.substr(first == std::string_view::npos ? piece.size() : first));
      }
      if (piece.empty()) break;
      return fit_file_name_piece(piece);
    }
    if (sep == std::string_view::npos) break;
    end = sep;
  }
  return "download";
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

namespace {

// Reads an unsigned 32-bit decimal: digits with an optional leading "+", no overflow.
std::optional<uint32_t> read_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> next_numbered_path(std::string_view path) {
  // Trailing separators do not belong to the file name ("dir/name/" names "name").
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/')
    trimmed.remove_suffix(1);
  const size_t slash = trimmed.rfind('/');
  const std::string_view parent =
      slash == std::string_view::npos ? std::string_view() : trimmed.substr(0, slash + 1);
  const std::string_view name =
      slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);

  std::string_view stem = name;
  std::optional<std::string_view> extension;
  if (const std::string_view dotted = extension_of(name); !dotted.empty()) {
    stem = name.substr(0, name.size() - dotted.size());
    extension = dotted.substr(1);
  }

  // The stem before its number, and the number and extension that follow it.
  std::string base;
  std::string suffix = "-1";
  const size_t dash = stem.rfind('-');
  const auto number =
      dash == std::string_view::npos ? std::nullopt : read_u32(stem.substr(dash + 1));
  if (number) {
    if (*number == UINT32_MAX) return std::nullopt;
    base = text::repair_utf8(stem.substr(0, dash));
    suffix = "-" + std::to_string(*number + 1);
  } else {
    base = text::repair_utf8(stem);
  }
  if (extension) {
    suffix += '.';
    suffix += text::repair_utf8(*extension);
  }
  // The number must not push the name past what the file system holds: the stem gives way.
  if (base.size() + suffix.size() > kMaxFileNameBytes && suffix.size() < kMaxFileNameBytes) {
    base.resize(text::utf8_prefix(base, kMaxFileNameBytes - suffix.size()).size());
  }
  std::string out(parent);
  out += base;
  out += suffix;
  return out;
}

std::string check_file_or_append(std::string_view path) {
  std::string candidate(path);
  for (;;) {
    // A path with a NUL byte cannot name a file; the creation step refuses it.
    if (candidate.find('\0') != std::string::npos) return candidate;
    struct stat info {};
    // Whatever has the name takes it, a dangling link too: the exclusive creation that follows
    // refuses a link as much as a file. Any other failure reads as free, and the creation
    // reports the real problem.
    if (::lstat(candidate.c_str(), &info) != 0) return candidate;
    auto next = next_numbered_path(candidate);
    if (!next) return std::string(path);
    candidate = std::move(*next);
  }
}

}  // namespace vimo::download
