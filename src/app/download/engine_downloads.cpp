/*
 * Decides where a download run by the web engine is written and tells the user how it ended.
 * requested resolves the folder, picks and cleans a name and records the destination in
 * m_reserved; finished takes that entry out again and shows the toast. The map covers the time in
 * which a destination is promised but not yet on disk, so an accepted request needs its finished
 * call to free the name. Both run on the main thread, which is why the map has no lock.
 */
#include "app/download/engine_downloads.h"

#include <algorithm>
#include <utility>

#include "app/download/file_names.h"
#include "app/window/labels.h"
#include "base/log.h"
#include "base/main_thread.h"
#include "base/text/utf8.h"
#include "base/url/url.h"

namespace vimo::download {
namespace {

// The last component of a path: trailing separators and "." components do not count, and ".."
// names no file.
std::optional<std::string_view> file_name_of(std::string_view path) {
  for (;;) {
    while (!path.empty() && path.back() == '/')
      path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "/tmp/a/." becomes "/tmp/a/" here, and the next round strips the slash and finds "a". Each
    // such round shortens the path, so the loop ends.
    if (last == ".") {
      path.remove_suffix(1);
      continue;
    }
    if (last.empty() || last == "..") return std::nullopt;
    return last;
  }
}

}  // namespace

std::string engine_download_name(const std::string& url, const std::string& proposed_destination) {
  if (auto name = file_name_of(proposed_destination)) {
    std::string text = text::repair_utf8(*name);
    if (!text.empty()) return text;
  }
  // An opaque path, as in "data:text/plain,a/b", has no segments to take a name from.
  if (auto parsed = url::Url::parse(url); parsed && !parsed->has_opaque_path()) {
    const std::string_view path = parsed->pathname();
    const size_t slash = path.rfind('/');
    const std::string_view segment =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    // An address ending in "/" has an empty last segment and falls through to the fixed name.
    if (!segment.empty()) return std::string(segment);
  }
  return "download";
}

EngineDownloads::EngineDownloads(shell::App& app, const shell::Paths& paths,
                                 std::optional<std::string> download_dir,
                                 LastDownload* last_download, EnvironmentLookup environment)
    : m_app(app),
      m_paths(paths),
      m_download_dir(std::move(download_dir)),
      m_last_download(last_download),
      m_environment(std::move(environment)) {}

void EngineDownloads::toast(const std::shared_ptr<shell::Window>& window, DownloadMessage message) {
  show_toast(m_app.executor(), window,
             get_download_message_with_lang(message, std::nullopt, m_environment));
}

std::string EngineDownloads::free_destination(const std::string& path) const {
  std::string candidate = check_file_or_append(path);
  // A name must pass both tests, since one that is free in the map can be taken on disk. With
  // "a.pdf" reserved and "a-1.pdf" on disk, the numbering gives "a-1.pdf" and the disk check moves
  // on to "a-2.pdf".
  while (m_reserved.count(candidate) != 0) {
    auto next = next_numbered_path(candidate);
    if (!next) return candidate;  // the numbering ended; the engine refuses to overwrite
    candidate = check_file_or_append(*next);
  }
  return candidate;
}

std::optional<std::string> EngineDownloads::requested(const std::string& label,
                                                      const std::string& url,
                                                      const std::string& proposed_destination) {
  expect_main_thread(m_app.executor());
  auto folder = get_download_dir(m_download_dir, folder_paths(m_paths));
  if (!folder) {
    log_line("Failed to resolve download dir: " + folder.error());
    // Only the requesting window hears about it; the main window is not a stand-in here.
    if (auto window = m_app.window(label)) toast(window, DownloadMessage::CannotSave);
    return std::nullopt;
  }
  const std::string joined = join_path(
      *folder, sanitize_download_filename(engine_download_name(url, proposed_destination)));
  // A proposed name was repaired already, but the folder part comes from the setting or the shell
  // and can still hold other bytes.
  if (!text::is_valid_utf8(joined)) {
    log_line("Download destination is not valid UTF-8");
    return std::nullopt;
  }
  // The engine writes the file itself; nothing is created here.
  std::string destination = free_destination(joined);
  m_reserved[destination] = url;
  return destination;
}

void EngineDownloads::finished(const std::string& label, const std::string& url,
                               const std::optional<std::string>& reported_path,
                               shell::DownloadResult result) {
  expect_main_thread(m_app.executor());
  std::optional<std::string> path = reported_path;
  // The path is tried first because several downloads can share one address.
  auto entry = reported_path ? m_reserved.find(*reported_path) : m_reserved.end();
  if (entry == m_reserved.end()) {
    // No destination reported, or another one: the reservation made for this address.
    entry = std::find_if(m_reserved.begin(), m_reserved.end(),
                         [&url](const auto& reserved) { return reserved.second == url; });
  }
  if (entry != m_reserved.end()) {
    // Copied before the erase, which destroys the key. The reservation goes before the window
    // lookup, so a failed download or a closed window frees the name as well.
    path = entry->first;
    m_reserved.erase(entry);
  }
  auto window = m_app.window(label);
  if (!window) window = m_app.window(kMainWindowLabel);
  if (!window) return;
  if (result == shell::DownloadResult::Succeeded) {
    show_download_finished(m_app.executor(), window, path, std::nullopt, m_last_download,
                           m_environment);
  } else {
    toast(window, DownloadMessage::Failed);
  }
}

}  // namespace vimo::download
