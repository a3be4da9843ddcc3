/*
 * Keeps the main window's web address across runs in a small file. Saving asks the window for its
 * address and reading parses the file again; both let only http and https through, so neither a
 * local page nor an edited file brings in another scheme.
 */
#include "app/window/last_url.h"

#include "app/window/labels.h"
#include "app/window/page_url.h"
#include "base/fs/atomic_file.h"
#include "base/log.h"
#include "base/url/url.h"

namespace vimo {

namespace {

bool is_http(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

}  // namespace

bool restores_last_url(const config::WindowConfig& window) {
  return window.restore_last_url && window.is_web() && !window.incognito;
}

std::optional<std::string> parse_last_url(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed || !is_http(parsed->scheme())) return std::nullopt;
  // The parser's normalised form, not the text as it stood in the file.
  return std::string(parsed->href());
}

std::optional<std::string> read_last_url(const shell::Paths& paths) {
  auto dir = paths.app_data_dir();
  if (!dir) {
    log_line("Could not locate the last URL: " + dir.error());
    return std::nullopt;
  }
  auto text = read_small_file(*dir / kLastUrlFile, kLastUrlFileLimit);
  if (!text) {
    log_line("Could not read the last URL: " + text.error().text);
    return std::nullopt;
  }
  // The read succeeded but there is no file, as on a first start.
  if (!*text) return std::nullopt;
  return parse_last_url(**text);
}

void save_last_url(shell::App& app, const shell::Paths& paths) {
  auto window = app.window(kMainWindowLabel);
  if (!window) return;
  // No address, for instance because the window is closed or the answer came too late, leaves the
  // earlier file in place.
  auto address = page_url(app, window);
  if (!address) return;
  auto dir = paths.app_data_dir();
  if (!dir) {
    log_line("Could not save the last URL: " + dir.error());
    return;
  }
  auto parsed = url::Url::parse(*address);
  if (!parsed || !is_http(parsed->scheme())) return;
  if (auto written = write_file_atomically(*dir / kLastUrlFile, parsed->href()); !written) {
    log_line("Could not save the last URL: " + written.error().text);
  }
}

}  // namespace vimo
