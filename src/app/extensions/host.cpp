/*
 * Reads unpacked extension folders on workers and keeps the results in one State that the main
 * thread works on. The Host constructor starts one State::load per folder; its result is posted
 * back to finished, passes through admit, and a folder let in there goes out with the rest of the
 * set through publish_loaded. The count of open loads and the set of starting background pages
 * together decide when callbacks held by when_ready run. Posted work holds State weakly, so a
 * result that comes back after the Host has gone is dropped. HostSlot builds its Host at the first
 * configuration that finds a folder to load.
 */
#include "app/extensions/host.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "app/extensions/background.h"
#include "app/extensions/manifest.h"
#include "app/extensions/storage.h"
#include "app/extensions/web_accessible.h"
#include "base/log.h"
#include "base/webext/match_pattern.h"
#include "base/webext/page_path.h"

namespace vimo::extensions {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStillLoading =
    "Extensions are still loading; opening the page without them";

std::string entry_name(std::size_t index) {
  return "content_scripts[" + std::to_string(index) + "]";
}

// Checks a path without reading the file: only the fault is passed on and the resolved path is
// dropped. read_background is given this as its test for the files it names.
Status inside(const fs::path& folder, const std::string& confined) {
  auto file = resolve_inside(folder, confined, confined);
  if (!file) return fail(file.error());
  return {};
}

// A file named by the manifest, read only when it stays inside the folder once every link on
// the way has been followed.
Result<std::string> read_inside(const fs::path& folder, const std::string& relative,
                                const std::string& place) {
  auto confined = confine_page_path(relative);
  if (!confined) return fail(place + ": " + relative + ": " + confined.error());
  // The confined form is what gets resolved and only the resolved file is opened; the manifest's
  // own spelling goes along as the third argument.
  auto file = resolve_inside(folder, *confined, relative);
  if (!file) return fail(place + ": " + file.error());
  auto text = read_bounded(*file, kScriptFileLimit);
  if (!text) return fail(place + ": " + text.error());
  return text;
}

// Style sheets may name messages as __MSG_key__; a key without a message gives nothing.
std::string localise_style(std::string_view css, const json::Value& messages,
                           const std::string& id) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t start = css.find("__MSG_", at);
    if (start == std::string_view::npos) break;
    // The search starts past the six characters of the prefix, and the key ends at the first "__"
    // after it: in "__MSG_a__b__" the key is "a" and "b__" stays as plain text.
    const std::size_t end = css.find("__", start + 6);
    if (end == std::string_view::npos) break;
    const std::string_view key = css.substr(start + 6, end - start - 6);
    const bool word = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '_' || c == '@';
    });
    // Only the prefix is copied, so that a real placeholder further on is still found. In "__MSG_a
    // b __MSG_c__" the first key would be "a b ", which is no word; the search goes on after the
    // first prefix and then finds "c".
    if (!word) {
      out.append(css.substr(at, start + 6 - at));
      at = start + 6;
      continue;
    }
    out.append(css.substr(at, start - at));
    if (key == "@@extension_id") {
      out += id;
    } else {
      out += find_message(messages, key).value_or("");
    }
    at = end + 2;
  }
  // The rest after the last placeholder, which includes a "__MSG_" that is never closed.
  out.append(css.substr(at));
  return out;
}

// Turns one content_scripts entry into the form the shell takes. The first fault ends it, and
// load_extension then refuses the whole extension rather than running it with some scripts left
// out.
Result<shell::ContentScript> read_content_script(const fs::path& folder, const json::Value& entry,
                                                 std::size_t index, const json::Value& messages,
                                                 const std::string& id) {
  const std::string where = entry_name(index);
  if (entry.kind() != json::Value::Kind::Object)
    return fail("manifest.json: " + where + " is not an object");
  shell::ContentScript script;
  auto matches = manifest_strings(entry, "matches", where);
  if (!matches) return fail(matches.error());
  if (matches->empty()) return fail("manifest.json: " + where + " has no matches");
  auto exclude = manifest_strings(entry, "exclude_matches", where);
  if (!exclude) return fail(exclude.error());
  // Patterns are parsed only to refuse a bad one with its entry named; the script keeps the
  // strings. The loop reads both lists through pointers, so they may be moved into the script only
  // after it.
  for (const auto* list : {&*matches, &*exclude}) {
    for (const std::string& pattern : *list) {
      if (auto parsed = MatchPattern::parse(pattern); !parsed) {
        std::string text = "manifest.json: ";
        text.append(where).append(": the pattern ").append(pattern);
        text.append(" is invalid: ").append(parsed.error());
        return fail(std::move(text));
      }
    }
  }
  script.matches = std::move(*matches);
  script.exclude_matches = std::move(*exclude);
  auto include_globs = manifest_strings(entry, "include_globs", where);
  if (!include_globs) return fail(include_globs.error());
  auto exclude_globs = manifest_strings(entry, "exclude_globs", where);
  if (!exclude_globs) return fail(exclude_globs.error());
  script.include_globs = std::move(*include_globs);
  script.exclude_globs = std::move(*exclude_globs);

  auto js = manifest_strings(entry, "js", where);
  if (!js) return fail(js.error());
  auto css = manifest_strings(entry, "css", where);
  if (!css) return fail(css.error());
  for (const std::string& file : *js) {
    auto text = read_inside(folder, file, where + ".js");
    if (!text) return fail(text.error());
    script.js.push_back(std::move(*text));
    // Added in step with script.js, so that one index means the same file in both lists. "/a.js"
    // is kept as "a.js".
    script.js_files.push_back(file.starts_with('/') ? file.substr(1) : file);
  }
  for (const std::string& file : *css) {
    auto text = read_inside(folder, file, where + ".css");
    if (!text) return fail(text.error());
    script.css.push_back(localise_style(*text, messages, id));
  }

  // Without run_at the script keeps the default of its type. A value that is not a string becomes
  // the empty text, which matches none of the three names and so is refused like an unknown one.
  if (const json::Value* run_at = entry.find("run_at")) {
    const std::string text =
        run_at->kind() == json::Value::Kind::String ? run_at->as_string() : std::string();
    if (text == "document_start") {
      script.run_at = shell::RunAt::DocumentStart;
    } else if (text == "document_end") {
      script.run_at = shell::RunAt::DocumentEnd;
    } else if (text == "document_idle") {
      script.run_at = shell::RunAt::DocumentIdle;
    } else {
      return fail("manifest.json: " + where + ".run_at is not document_start, document_end or " +
                  "document_idle");
    }
  }
  // Each key is paired with the field it sets. A missing key leaves the field as it was, and 1 or
  // "true" is refused, since only a JSON boolean counts.
  for (const auto& [key, flag] :
       {std::pair<std::string_view, bool*>{"all_frames", &script.all_frames},
        {"match_about_blank", &script.match_about_blank}}) {
    const json::Value* value = entry.find(key);
    if (value == nullptr) continue;
    if (value->kind() != json::Value::Kind::Bool)
      return fail("manifest.json: " + where + "." + std::string(key) + " is not true or false");
    *flag = value->as_bool();
  }
  return script;
}

}  // namespace

Result<shell::HostedExtension> load_extension(const fs::path& folder) {
  auto manifest = read_manifest(folder);
  if (!manifest) return fail(manifest.error());
  shell::HostedExtension out;
  // Set before anything else is read: the page host is made from the id, and the style sheets need
  // it for @@extension_id.
  out.id = folder_name(folder);
  out.host = page_host(out.id);
  if (out.host.size() > kPageHostLimit) {
    return fail("its folder name is too long to name its pages (at most 123 bytes)");
  }
  out.folder = folder;
  out.manifest = json::write_compact(manifest->document, json::KeyOrder::Inserted);

  // Stays an empty object when the manifest names no default locale, so that out.messages is a
  // JSON object either way.
  json::Value messages = json::Value::object();
  if (manifest->default_locale) {
    auto text = read_messages(folder, *manifest->default_locale);
    if (!text) return fail(text.error());
    auto parsed = parse_json(*text);
    if (!parsed || parsed->kind() != json::Value::Kind::Object) {
      return fail("_locales/" + *manifest->default_locale + "/messages.json is not a JSON object");
    }
    messages = std::move(*parsed);
  }
  out.messages = json::write_compact(messages, json::KeyOrder::Inserted);

  auto background = read_background(
      manifest->document, out, [&folder](const std::string& file) { return inside(folder, file); });
  if (!background) return fail(background.error());

  // Unlike a failure, these reasons do not stop the load: the entries they speak of are logged and
  // the extension goes on without them.
  std::vector<std::string> left_out;
  auto accessible = read_web_accessible(manifest->document, manifest->version, left_out);
  if (!accessible) return fail(accessible.error());
  for (const std::string& reason : left_out)
    log_line("The extension " + out.id + ": manifest.json: " + reason);
  out.web_accessible = std::move(*accessible);

  if (const json::Value* scripts = manifest->document.find("content_scripts")) {
    if (scripts->kind() != json::Value::Kind::Array)
      return fail(std::string("manifest.json: content_scripts is not a list"));
    for (std::size_t i = 0; i < scripts->items().size(); ++i) {
      auto script = read_content_script(folder, scripts->items()[i], i, messages, out.id);
      if (!script) return fail(script.error());
      out.content_scripts.push_back(std::move(*script));
    }
  }
  return out;
}

Result<std::string> read_extension_file(const fs::path& folder, const std::string& relative) {
  std::string path = relative;
  // Extensions name their files from the root, with or without the leading "/".
  while (path.starts_with('/'))
    path.erase(0, 1);
  return read_inside(folder, path, "the file");
}

// Shared with the loading workers and the timers, which may outlive the host in tests.
struct Host::State {
  // Held by reference here and in the work that load starts, so it must outlive the workers as
  // well as the host.
  Executor& executor;
  Host::Publish publish;
  // One index means the same folder in folders, hosts, loaded, read and settled. Their lengths are
  // fixed by the constructor; adding to or reordering one alone would mix up extensions.
  std::vector<fs::path> folders;
  // The page host of each folder's name.
  std::vector<std::string> hosts;
  std::vector<std::optional<shell::HostedExtension>> loaded;
  // What each folder's first reading gave, until the folders that share its page host are read
  // too; and whether it has been read.
  std::vector<std::optional<shell::HostedExtension>> read;
  // Also true for a folder that could not be read or was refused; otherwise the folders sharing
  // its page host would wait for it for good.
  std::vector<bool> settled;
  // The page hosts no folder may be given, judged by the workers before the first result is
  // decided; none without a storage folder (an incognito host, whose engine keeps nothing).
  struct Retired {
    std::optional<fs::path> storage;
    // Filled by the Host constructor before the first load is spawned, and not changed after that.
    std::vector<std::string> names;
    // Guards done and hosts. It is held for the whole judgement, so that the other workers wait
    // for the answer instead of going on without it.
    std::mutex turn;
    bool done = false;
    std::set<std::string> hosts;
  };
  std::shared_ptr<Retired> retired = std::make_shared<Retired>();
  // These go when everything is ready or the time limit passes, while after_loading waits for the
  // last load alone, without a limit.
  std::vector<std::function<void()>> waiting;
  std::vector<std::function<void()>> after_loading;
  // First loads still under way; a reload does not count here.
  std::size_t loading = 0;
  // Background pages that have not yet run their scripts.
  std::set<std::string, std::less<>> backgrounds;

  // Members are initialised in the order they are declared, so folders must stay declared above
  // the members sized from it.
  State(Executor& exec, Host::Publish pub, std::vector<fs::path> paths)
      : executor(exec),
        publish(std::move(pub)),
        folders(std::move(paths)),
        loaded(folders.size()),
        read(folders.size()),
        settled(folders.size()),
        loading(folders.size()) {
    for (const fs::path& folder : folders)
      hosts.push_back(page_host(folder_name(folder)));
  }

  // Reads folder `index` on a worker; the result comes back to the main thread.
  static void load(
      const std::shared_ptr<State>& state, std::size_t index,
      std::function<void(std::weak_ptr<State>, std::string, Result<shell::HostedExtension>)> done) {
    // The worker keeps only a weak hold on State but shares Retired outright, so it can finish its
    // judgement even when the host has gone.
    std::weak_ptr<State> weak = state;
    Executor& executor = state->executor;
    executor.spawn([weak, path = state->folders[index], retired = state->retired, &executor,
                    done = std::move(done)] {
      // Must come before the result is posted: finished asks is_retired on the main thread and
      // relies on the judgement having been made by then.
      judge_retired(*retired);
      auto result = load_extension(path);
      // The name is taken from the path, as a failed result carries no id to log.
      executor.post([weak, name = folder_name(path), result = std::move(result), done]() mutable {
        done(weak, name, std::move(result));
      });
    });
  }

  // Worker.
  static void judge_retired(Retired& retired) {
    std::lock_guard turn(retired.turn);
    if (retired.done || !retired.storage) return;
    // Set before the outcome is known, so that a failure is logged once and not tried again by
    // each worker that follows.
    retired.done = true;
    auto hosts = retired_hosts(*retired.storage, retired.names);
    if (hosts) {
      retired.hosts = std::move(*hosts);
      return;
    }
    // The names there now are all that can be judged by.
    log_line(hosts.error());
    retired.hosts = retired_page_hosts(retired.names);
  }

  [[nodiscard]] bool is_retired(const std::string& host) const {
    std::lock_guard turn(retired->turn);
    return retired->hosts.contains(host);
  }

  // Hands over copies of the whole set, not just the newest one, in folder order whatever order
  // the loads ended in.
  void publish_loaded() {
    std::vector<shell::HostedExtension> all;
    for (const auto& entry : loaded) {
      if (entry) all.push_back(*entry);
    }
    if (publish) publish(std::move(all));
  }

  // One load has ended. The extensions reach the shell before the waiting work runs, so that the
  // first page already gets their scripts.
  void finished(std::size_t index, const std::string& name, Result<shell::HostedExtension> result) {
    if (!result) {
      log_line(could_not_read(name, result.error()));
    } else if (is_retired(hosts[index])) {
      // Another extension's origin until it was given a host of its own: its pages' IndexedDB,
      // localStorage and caches are still kept under it.
      log_line(could_not_load(result->id, "its page host " + hosts[index] +
                                              " was another extension's in an earlier version, "
                                              "whose pages' data is still kept there"));
    } else {
      read[index] = std::move(*result);
    }
    // Must be set before admit, which gives up at the first unsettled folder of the group, this
    // one included.
    settled[index] = true;
    admit(index);
    // With two folders the first to end sees 2 and returns. The second sees 1, brings loading to
    // 0, releases the waiting work if no background page is still starting, and then runs
    // after_loading.
    const std::size_t before = loading;
    if (loading > 0) --loading;
    if (before > 1) return;
    release_if_ready();
    if (before == 1) run(std::exchange(after_loading, {}));
  }

  [[nodiscard]] bool ready() const { return loading == 0 && backgrounds.empty(); }

  // Each name has a page host of its own, but names that differ only in bytes that are not
  // UTF-8 are one id. Those are decided once all of them have been read, so that one that cannot
  // be read keeps none out; when more than one can, none is loaded: one added beside another
  // must not take its origin and what is kept for it.
  void admit(std::size_t index) {
    std::vector<std::size_t> alike;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      if (hosts[i] != hosts[index]) continue;
      // The last of the group to be read decides for all of them, so the folder let in below need
      // not be the one at index. If two share a host and the second fails, the first is loaded at
      // that point.
      if (!settled[i]) return;
      if (read[i]) alike.push_back(i);
    }
    if (alike.size() == 1) {
      loaded[alike.front()] = std::exchange(read[alike.front()], std::nullopt);
      publish_loaded();
      return;
    }
    // Reached with none or with several. None leaves nothing to do; of several, each is logged and
    // dropped, and the set is not published since it has not changed.
    for (std::size_t i : alike) {
      log_line(could_not_load(read[i]->id, "its page host " + hosts[i] +
                                               " is also that of another folder whose name "
                                               "reads the same once written as UTF-8"));
      read[i].reset();
    }
  }

  void release_if_ready() {
    // The list is emptied before its callbacks run, so that one which registers another does not
    // change the list being walked.
    if (ready()) run(std::exchange(waiting, {}));
  }

  // The result of a later reading. Its folder was let in by admit before, so the loading count,
  // settled and the retired hosts are left alone; a failed reading takes the extension out of the
  // set.
  void reloaded(std::size_t index, const std::string& name, Result<shell::HostedExtension> result) {
    if (result) {
      loaded[index] = std::move(*result);
    } else {
      log_line(could_not_read(name, result.error()));
      loaded[index].reset();
    }
    publish_loaded();
  }

  static void run(const std::vector<std::function<void()>>& callbacks) {
    for (const auto& callback : callbacks)
      callback();
  }
};

Host::Host(Executor& executor, fs::path folder, const std::vector<fs::path>& folders,
           bool ephemeral, Publish publish, std::optional<fs::path> storage)
    : m_state(std::make_shared<State>(executor, std::move(publish), folders)),
      m_folder(std::move(folder)),
      m_ephemeral(ephemeral) {
  // Without the storage folder judge_retired returns at once and no page host counts as retired.
  if (!ephemeral) m_state->retired->storage = std::move(storage);
  for (const fs::path& entry : folders)
    m_state->retired->names.push_back(folder_name(entry));
  m_state->publish_loaded();
  for (std::size_t i = 0; i < folders.size(); ++i) {
    State::load(m_state, i,
                [i](const std::weak_ptr<State>& weak, const std::string& name,
                    Result<shell::HostedExtension> result) {
                  if (auto state = weak.lock()) state->finished(i, name, std::move(result));
                });
  }
  // Read here on the calling thread, apart from the loads; a later reload does not refresh it.
  m_catalog = installed(m_folder);
}

void Host::when_loaded(std::function<void()> callback) {
  if (m_state->loading == 0) {
    callback();
    return;
  }
  m_state->after_loading.push_back(std::move(callback));
}

// True means only that the reading has started. The old copy stays in the set until reloaded
// replaces or drops it.
bool Host::reload(const std::string& id) {
  for (std::size_t i = 0; i < m_state->folders.size(); ++i) {
    if (folder_name(m_state->folders[i]) != id) continue;
    // A folder that is still loading, failed or was refused cannot be brought in this way, which
    // would pass by the checks in finished and admit.
    if (!m_state->loaded[i]) return false;
    State::load(m_state, i,
                [i](const std::weak_ptr<State>& weak, const std::string& name,
                    Result<shell::HostedExtension> result) {
                  if (auto state = weak.lock()) state->reloaded(i, name, std::move(result));
                });
    return true;
  }
  return false;
}

std::vector<std::string> Host::loaded_ids() const {
  std::vector<std::string> ids;
  for (const auto& entry : m_state->loaded) {
    if (entry) ids.push_back(entry->id);
  }
  return ids;
}

bool Host::loading() const {
  return m_state->loading > 0;
}

bool Host::ready() const {
  return m_state->ready();
}

// The pointer leads into State's own list, where a reload overwrites or clears the entry, so it
// must not be kept across turns of the main loop.
const shell::HostedExtension* Host::loaded(std::string_view id) const {
  for (const auto& entry : m_state->loaded) {
    if (entry && entry->id == id) return &*entry;
  }
  return nullptr;
}

void Host::background_starting(const std::string& id) {
  // A set, so an id announced twice is still cleared by one background_ready.
  m_state->backgrounds.insert(id);
}

void Host::background_ready(std::string_view id) {
  auto found = m_state->backgrounds.find(id);
  if (found == m_state->backgrounds.end()) return;
  m_state->backgrounds.erase(found);
  m_state->release_if_ready();
}

void Host::when_ready(std::function<void()> callback) {
  if (m_state->ready()) {
    callback();
    return;
  }
  m_state->waiting.push_back(std::move(callback));
  std::weak_ptr<State> weak = m_state;
  // The timer releases the whole list, not just this callback. With one registered at 0 s and
  // another at 2 s, both run at 3 s if still held, and the second timer finds nothing at 5 s.
  // Loading goes on regardless, and later extensions are still published.
  m_state->executor.post_after(kReadyLimit, [weak] {
    auto state = weak.lock();
    if (!state || state->waiting.empty()) return;
    log_line(kStillLoading);
    State::run(std::exchange(state->waiting, {}));
  });
}

Host* HostSlot::configuration(const fs::path& folder, bool incognito) {
  // Once the host exists, folder and incognito are not looked at again.
  if (m_host) return m_host.get();
  auto folders = unpacked(folder);
  if (folders.empty()) return nullptr;
  // The storage folder and the publish callback are passed on at this moment; keep_data_in has no
  // effect on a host already built.
  m_host = std::make_unique<Host>(m_executor, folder, folders, incognito, m_publish, m_storage);
  // Told after m_host is set, so that the callback can already reach the host through the slot.
  if (m_made) m_made(*m_host);
  return m_host.get();
}

}  // namespace vimo::extensions
