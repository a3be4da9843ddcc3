#include "app/extensions/uninstall.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "app/extensions/catalogue.h"
#include "base/fs/atomic_file.h"
#include "base/json/record.h"
#include "base/json/value.h"
#include "base/log.h"
#include "base/url/url.h"

namespace vimo::extensions {

namespace {

namespace fs = std::filesystem;
using json::Value;
using Urls = std::map<std::string, std::string, std::less<>>;

// Far more than one address for each extension of any folder.
constexpr std::size_t kFileLimit = std::size_t{1024} * 1024;

// The length a page sees (UTF-16 code units), counted on UTF-8 text.
std::size_t page_length(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;  // a character outside the BMP takes two
  }
  return units;
}

// Worker: what the file keeps; a damaged file counts as none.
Urls read_urls(const fs::path& file) {
  Urls out;
  auto text = read_small_file(file, kFileLimit);
  if (!text || !*text) {
    if (!text) log_line("Could not read the extensions' uninstall addresses: " + text.error().text);
    return out;
  }
  auto parsed = json::read(**text, json::any());
  if (!parsed || parsed->kind() != Value::Kind::Object) {
    log_line("Could not read the extensions' uninstall addresses: not a JSON object");
    return out;
  }
  for (const json::Member& member : parsed->members()) {
    // Only what set() would have kept: a hand-edited file opens nothing else.
    if (member.value.kind() == Value::Kind::String && !member.value.as_string().empty() &&
        !uninstall_url_error(member.value.as_string())) {
      out[member.key] = member.value.as_string();
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> uninstall_url_error(std::string_view url) {
  if (url.empty()) return std::nullopt;
  if (page_length(url) > kUninstallUrlLimit) {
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
  if (ec) return std::nullopt;
  return out;
}

UninstallUrls::UninstallUrls(Executor& executor, std::optional<fs::path> file)
    : m_executor(executor), m_file(std::move(file)), m_writes(executor) {
  if (!m_file) m_urls.emplace();
}

void UninstallUrls::with_urls(std::function<void()> then) {
  if (m_urls) return then();
  m_waiting.push_back(std::move(then));
  if (std::exchange(m_reading, true)) return;
  std::weak_ptr<bool> alive = m_alive;
  m_executor.spawn([this, alive, file = *m_file, &executor = m_executor] {
    auto urls = std::make_shared<Urls>(read_urls(file));
    executor.post([this, alive, urls] {
      if (!alive.lock()) return;
      m_urls = std::move(*urls);
      for (const auto& waiting : std::exchange(m_waiting, {}))
        waiting();
    });
  });
}

void UninstallUrls::set(const std::string& id, const std::string& url, Done done) {
  if (auto error = uninstall_url_error(url)) return done(std::move(error));
  std::string kept = url;
  if (auto parsed = url::Url::parse(url)) kept = std::string(parsed->href());
  with_urls([this, id, kept = std::move(kept), done = std::move(done)] {
    auto found = m_urls->find(id);
    const bool same =
        kept.empty() ? found == m_urls->end() : found != m_urls->end() && found->second == kept;
    if (same) return done(std::nullopt);
    if (kept.empty()) {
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

void UninstallUrls::keep(Done done) {
  if (!m_file) return done(std::nullopt);
  Value object = Value::object();
  for (const auto& [id, url] : *m_urls)
    object.set(id, url);
  m_writes.write("uninstall", *m_file, json::write_compact(object, json::KeyOrder::Inserted),
                 [done = std::move(done)](std::optional<std::string> error) {
                   if (error)
                     log_line("Could not keep the extensions' uninstall addresses: " + *error);
                   done(std::move(error));
                 });
}

}  // namespace vimo::extensions
