/*
 * Keeps one address per extension id in a map that is read from its file at first need and written
 * back whole after each change. Setting an address and sweeping the folder both go through
 * with_urls, which holds their work until the map is there, and end in keep, which writes the map.
 * File reading and folder listing run on a worker and post their results back, so the map is
 * touched on the executor's own thread alone. The posted steps check m_alive first, as the object
 * may be gone by then.
 */
#include "app/extensions/uninstall.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "app/extensions/catalogue.h"
#include "base/log.h"
#include "base/text/utf8.h"
#include "base/url/url.h"

namespace vimo::extensions {

namespace {

namespace fs = std::filesystem;

// Far more than one address for each extension of any folder.
constexpr std::size_t kFileLimit = std::size_t{1024} * 1024;

}  // namespace

std::optional<std::string> uninstall_url_error(std::string_view url) {
  // An empty address passes before any parsing, since it is the request to clear.
  if (url.empty()) return std::nullopt;
  // Counted in UTF-16 units, so a character beyond the basic plane counts as two: 1023 units pass,
  // 1024 are refused.
  if (text::utf16_length(url) > kUninstallUrlLimit) {
    return "The uninstall URL is longer than " + std::to_string(kUninstallUrlLimit) + " characters";
  }
  auto parsed = url::Url::parse(url);
  if (!parsed) return "The uninstall URL is not a valid URL";
  if (parsed->protocol() != "http:" && parsed->protocol() != "https:") {
    return "The uninstall URL must have the http or https scheme";
  }
  return std::nullopt;
}

std::optional<std::set<std::string, std::less<>>> present_ids(const fs::path& folder) {
  std::set<std::string, std::less<>> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code file_ec;
    if (fs::is_regular_file(it->path() / "manifest.json", file_ec)) {
      out.insert(folder_name(it->path()));
    }
  }
  // A failed increment also makes the iterator the end one, which leaves the loop as a full
  // listing would. Only ec tells them apart, and a partial set would make present extensions look
  // removed.
  if (ec) return std::nullopt;
  return out;
}

UninstallUrls::UninstallUrls(Executor& executor, std::optional<fs::path> file)
    : m_executor(executor), m_file(std::move(file)), m_writes(executor) {
  // Without a file the map starts empty instead of unread, so with_urls never gets as far as
  // dereferencing m_file.
  if (!m_file) m_urls.emplace();
}

void UninstallUrls::with_urls(std::function<void()> then) {
  if (m_urls) return then();
  m_waiting.push_back(std::move(then));
  // The first caller starts the read; those that come while it runs only join the queue.
  if (std::exchange(m_reading, true)) return;
  std::weak_ptr<bool> alive = m_alive;
  // The worker uses its own copy of the path and the executor reference, not members, because the
  // object may be destroyed during the read.
  m_executor.spawn([this, alive, file = *m_file, &executor = m_executor] {
    auto urls = std::make_shared<IdTexts>(read_id_texts(
        file, kFileLimit, "the extensions' uninstall addresses", [](std::string_view url) {
          // Only what set() would have kept: a hand-edited file opens nothing else.
          return !url.empty() && !uninstall_url_error(url);
        }));
    executor.post([this, alive, urls] {
      if (!alive.lock()) return;
      m_urls = std::move(*urls);
      // The map is set and the queue emptied before the callbacks run, so one that calls with_urls
      // again runs at once.
      for (const auto& waiting : std::exchange(m_waiting, {}))
        waiting();
    });
  });
}

void UninstallUrls::set(const std::string& id, const std::string& url, Done done) {
  if (auto error = uninstall_url_error(url)) return done(std::move(error));
  std::string kept = url;
  // The parser's spelling is kept, so two spellings of one address compare equal below.
  if (auto parsed = url::Url::parse(url)) kept = std::string(parsed->href());
  with_urls([this, id, kept = std::move(kept), done = std::move(done)] {
    auto found = m_urls->find(id);
    const bool same =
        kept.empty() ? found == m_urls->end() : found != m_urls->end() && found->second == kept;
    if (same) return done(std::nullopt);
    if (kept.empty()) {
      // Here found is a real entry: clearing an absent id already returned as unchanged.
      m_urls->erase(found);
    } else {
      (*m_urls)[id] = kept;
    }
    keep(done);
  });
}

void UninstallUrls::sweep(fs::path folder, std::function<void(const std::string& url)> open) {
  if (!m_file) return;
  std::weak_ptr<bool> alive = m_alive;
  m_executor.spawn(
      [this, alive, folder = std::move(folder), open = std::move(open), &executor = m_executor] {
        auto present = present_ids(folder);
        if (!present) return;
        executor.post([this, alive, present = std::move(*present), open] {
          if (!alive.lock()) return;
          with_urls([this, present, open] {
            std::vector<std::string> gone;
            // With {a: u1, b: u2} kept and only a in the folder, gone becomes [u2] and the map {a:
            // u1}.
            for (auto it = m_urls->begin(); it != m_urls->end();) {
              if (present.contains(it->first)) {
                ++it;
              } else {
                gone.push_back(it->second);
                it = m_urls->erase(it);
              }
            }
            if (gone.empty()) return;
            // Dropped before it is opened: a crash in between loses the visit rather than making
            // it twice at every start.
            keep([gone = std::move(gone), open](const std::optional<std::string>& error) {
              if (error) return;
              for (const std::string& url : gone)
                open(url);
            });
          });
        });
      });
}

// Needs the map to be read already, so it is called from inside with_urls.
void UninstallUrls::keep(Done done) {
  if (!m_file) return done(std::nullopt);
  m_writes.write("uninstall", *m_file, write_id_texts(*m_urls),
                 [done = std::move(done)](std::optional<std::string> error) {
                   if (error)
                     log_line("Could not keep the extensions' uninstall addresses: " + *error);
                   done(std::move(error));
                 });
}

}  // namespace vimo::extensions
