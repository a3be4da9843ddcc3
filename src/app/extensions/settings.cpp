/*
 * Opens the settings pages of extensions in hidden views, polls them with a script, and keeps what
 * they report on disk. A worker first plans which pages to open and in which state; the main
 * thread then opens them, and each poll's answer goes through one decision function that yields
 * the next state and an action. Actions load the page again, copy its settings to a file, drop it,
 * or restart it and reload the windows. Callbacks hold the shared state weakly, whereas file work
 * holds the disk part strongly and takes its lock. Planning has to finish before polling begins,
 * and a start happens once per object.
 */
#include "app/extensions/settings.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/extensions/manifest.h"
#include "base/fs/atomic_file.h"
#include "base/log.h"

namespace vimo::extensions {

namespace fs = std::filesystem;

namespace {

// These are file name endings: an extension "foo" has "foo.applied" for the presets that must not
// be applied again and "foo.ids" for the settings ids already met.
constexpr std::string_view kApplied = "applied";
constexpr std::string_view kSeen = "ids";

// The length of the white space (Unicode White_Space, UTF-8) at the start of `text`; 0 when none.
std::size_t space_at(std::string_view text) {
  // Reading past the end gives 0, which matches none of the bytes tested below, so a sequence cut
  // short at the end of the text is not taken for white space.
  const auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  const unsigned c = byte(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && (byte(1) == 0x85 || byte(1) == 0xa0)) return 2;
  if (c == 0xe1 && byte(1) == 0x9a && byte(2) == 0x80) return 3;
  if (c == 0xe2 && byte(1) == 0x80) {
    // The third byte carries the low six bits: 0x80 to 0x8a are U+2000 to U+200A, and 0xa8, 0xa9
    // and 0xaf are U+2028, U+2029 and U+202F.
    const unsigned d = byte(2);
    if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;
  }
  if (c == 0xe2 && byte(1) == 0x81 && byte(2) == 0x9f) return 3;
  if (c == 0xe3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;
  return 0;
}

// The words are views into `text`, which must outlive them. Runs of white space give no empty
// words: " ready  x " yields "ready" and "x", and an empty text yields nothing.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t space = space_at(text.substr(i)); space > 0) {
      i += space;
      continue;
    }
    const std::size_t start = i;
    // Moving one byte at a time cannot split a valid UTF-8 character, because the bytes that
    // `space_at` looks for first never occur inside one.
    while (i < text.size() && space_at(text.substr(i)) == 0)
      ++i;
    out.push_back(text.substr(start, i - start));
  }
  return out;
}

// A line of a notes file: a "\n", "\r" or NUL in an id would split it into other lines.
bool one_line(std::string_view id) {
  // The length 3 is spelled out because a plain literal would end at its NUL and leave that
  // character unchecked.
  return id.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

// A read that succeeds without a text gives an empty list, while a failed read stays an error;
// `note_setting` depends on that difference. "a\r\nb" gives "a" and "b", "a\n" gives just "a", and
// a blank line between others is kept as an empty string.
Result<std::vector<std::string>, FileError> read_lines(const fs::path& path) {
  auto text = read_small_file(path, kSettingsFileLimit);
  if (!text) return fail(text.error());
  std::vector<std::string> lines;
  if (!*text) return lines;
  std::string_view rest = **text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

// Works out the next step from the page and the answer alone and changes nothing itself;
// `State::answered` stores the state and carries out the action. The first word is the state and
// the third the id; the second is skipped but must be there. For a persistent page that is
// applying, "written x 7" gives finished, restart, a note and the id "7".
Decision settings_answered(const Page& page, std::string_view answer) {
  Decision out;
  out.state = page.state;
  const auto said = words(answer);
  if (said.size() < 2) return out;
  const std::string_view state = said[0];
  const std::string_view id = said.size() > 2 ? said[2] : std::string_view();
  switch (page.state) {
    case PageState::applying:
      if (state == "written") {
        out.state = PageState::finished;
        out.action = Action::restart;
        out.note = !page.ephemeral;
        out.id = std::string(id);
      } else if (state == "failed") {
        // An ephemeral page is never asked for a snapshot, so there is no use in keeping it once
        // applying has failed. A persistent one goes on to be watched.
        out.state = page.ephemeral ? PageState::finished : PageState::watching;
        out.action = page.ephemeral ? Action::drop : Action::watch;
      }
      break;
    // Polling goes on during the restart delay, so a page may say "written" again; ignoring it
    // here keeps the restart from being scheduled twice.
    case PageState::finished:
      break;
    case PageState::watching:
      // Comparing with the known id makes a snapshot follow a change of settings instead of being
      // taken at every poll once it has been kept.
      if (state == "ready" && !page.ephemeral && !id.empty() && id != page.known_id) {
        out.action = Action::snapshot;
        out.id = std::string(id);
      }
      break;
  }
  return out;
}

// The size is checked before parsing, so a huge text costs no parse. An id that is not a string
// counts as none, but an empty string is returned as it is and left to the caller.
std::optional<std::string> snapshot_id(std::string_view text) {
  if (text.size() > kSettingsFileLimit) return std::nullopt;
  auto parsed = parse_json(text);
  if (!parsed || parsed->kind() != json::Value::Kind::Object) return std::nullopt;
  const json::Value* id = parsed->find("id");
  if (id == nullptr || id->kind() != json::Value::Kind::String) return std::nullopt;
  return id->as_string();
}

std::string_view reload_script(bool loading) {
  return loading ? kReloadWhileLoadingScript : kReloadScript;
}

// For "foo" and "ids" this is the file "foo.ids" in the notes folder. Without a folder there is no
// path, which makes each read empty and each write do nothing.
std::optional<fs::path> SettingsFiles::note_path(std::string_view name,
                                                 std::string_view kind) const {
  // The name is an extension's folder name; one that is empty or holds a "/" or NUL is not, and
  // could name a file elsewhere.
  if (!m_dir || name.empty() || name.find_first_of(std::string_view("/\0", 2)) != name.npos)
    return std::nullopt;
  return *m_dir / (std::string(name) + "." + std::string(kind));
}

// Having no path, no file or an unreadable file all give an empty list here, so a caller that goes
// on to rewrite the file must use `read_lines` instead.
std::vector<std::string> SettingsFiles::read_notes(std::string_view name,
                                                   std::string_view kind) const {
  const auto path = note_path(name, kind);
  if (!path) return {};
  auto lines = read_lines(*path);
  return lines ? std::move(*lines) : std::vector<std::string>();
}

// Adds one id by reading the whole file and writing it anew. It takes no lock itself: two calls at
// once for the same file could lose an id, so callers go through `State::on_disk`.
void SettingsFiles::note_setting(std::string_view name, std::string_view kind, std::string_view id,
                                 std::size_t limit) const {
  const auto path = note_path(name, kind);
  if (!path || id.empty() || !one_line(id)) return;
  const auto could_not = [&](const std::string& error) {
    log_line("Could not note the settings of the extension " + std::string(name) + ": " + error);
  };
  // A notes file that cannot be read is left as it is rather than replaced by one line.
  auto lines = read_lines(*path);
  if (!lines) return could_not(lines.error().text);
  // An id already listed keeps its place, so the order is that of first noting, not of last use.
  if (std::find(lines->begin(), lines->end(), id) != lines->end()) return;
  lines->emplace_back(id);
  // The oldest ids go first: with a limit of 3, the list a, b, c, d becomes b, c, d. The cast is
  // reached only when the list is longer than the limit, so never with the unlimited value that
  // `note_applied` passes.
  if (lines->size() > limit)
    lines->erase(lines->begin(), lines->end() - static_cast<std::ptrdiff_t>(limit));
  std::string text;
  for (const std::string& line : *lines)
    text += line + "\n";
  if (auto written = write_file_atomically(*path, text, ".partial"); !written)
    could_not(written.error().text);
}

void SettingsFiles::note_applied(std::string_view name, std::string_view id) const {
  // The largest size_t means no limit: a forgotten id could let `plan_settings` apply the same
  // preset again at a later start.
  note_setting(name, kApplied, id, static_cast<std::size_t>(-1));
}

void SettingsFiles::note_seen(std::string_view name, std::string_view id) const {
  note_setting(name, kSeen, id, kSeenLimit);
}

// The result tells the caller whether the text is on disk, so that its id is noted as seen only
// after that.
bool SettingsFiles::keep_snapshot(std::string_view name, std::string_view text) const {
  const auto path = note_path(name, "json");
  if (!path) return false;
  if (auto written = write_file_atomically(*path, text, ".partial"); !written) {
    log_line("Could not keep the settings of the extension " + std::string(name) + ": " +
             written.error().text);
    return false;
  }
  return true;
}

// A missing, oversized or malformed preset and one with an empty id are all the same to the
// caller: there is nothing to apply.
std::optional<std::string> preset_id(const fs::path& folder) {
  auto text = read_bounded(folder / kSettingsPreset, kSettingsFileLimit);
  if (!text) return std::nullopt;
  auto id = snapshot_id(*text);
  if (!id || id->empty()) return std::nullopt;
  return id;
}

// Reads the disk, so it runs on a worker. Extensions without a settings page are left out, and so
// are those without a preset when ephemeral; a persistent host gets an entry for each remaining
// one, applying or watching. If the preset's id is "7" and "7" is in "foo.ids" but not in
// "foo.applied", "foo" is watched and "7" is added to "foo.applied".
std::vector<SettingsStart> plan_settings(const fs::path& extensions_folder,
                                         const std::vector<std::string>& names,
                                         const SettingsFiles& files, bool ephemeral) {
  std::vector<SettingsStart> out;
  for (const std::string& name : names) {
    // Names are folder names; one that is not cannot name a folder in the extensions folder.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
      continue;
    const fs::path folder = extensions_folder / name;
    std::error_code ec;
    // The overload with an error code returns false on failure instead of throwing, so a folder
    // that cannot be examined is skipped like one without the page.
    if (!fs::is_regular_file(folder / kSettingsPage, ec)) continue;
    const auto id = preset_id(folder);
    if (ephemeral) {
      if (id) out.push_back({name, PageState::applying});
      continue;
    }
    // Dereferences `id`, so it may be called only after `!id` has been ruled out, as the order of
    // the conditions below does.
    const auto noted = [&](std::string_view notes) {
      const auto lines = files.read_notes(name, notes);
      return std::find(lines.begin(), lines.end(), *id) != lines.end();
    };
    PageState state = PageState::applying;
    if (!id || noted(kApplied)) {
      state = PageState::watching;
    } else if (noted(kSeen)) {
      // The list of seen ids is trimmed and the applied one is not, so copying the id over keeps
      // the preset from being applied once it has dropped out of the seen list.
      files.note_applied(name, *id);
      state = PageState::watching;
    }
    out.push_back({name, state});
  }
  return out;
}

// Settings owns this through a shared pointer, and timers, scripts and workers capture it weakly,
// so a callback that arrives after the owner has gone finds nothing to do. The pages and flags
// belong to the main thread; workers touch `disk` alone.
struct Settings::State : std::enable_shared_from_this<Settings::State> {
  // The entry owns its view, so erasing it from `pages` destroys the view as well.
  struct Entry {
    std::unique_ptr<SettingsPort::View> view;
    Page page;
  };

  // The files and the turn that keeps one notes file from being read and rewritten by two
  // workers at once; shared with the workers, which may outlive the pages.
  struct Disk {
    SettingsFiles files;
    std::mutex turn;
    explicit Disk(std::optional<fs::path> dir) : files(std::move(dir)) {}
  };

  Executor& executor;
  SettingsPort& port;
  std::shared_ptr<Disk> disk;
  bool ephemeral;
  bool started = false;
  // True from the opening of the pages until the last one is dropped or the owner is destroyed;
  // each timer checks it before polling. `started`, by contrast, is never cleared.
  bool running = false;
  std::map<std::string, Entry> pages;

  State(Executor& exec, SettingsPort& p, std::optional<fs::path> dir, bool eph)
      : executor(exec), port(p), disk(std::make_shared<Disk>(std::move(dir))), ephemeral(eph) {}

  std::weak_ptr<State> weak() { return weak_from_this(); }

  // A name whose view cannot be opened gets no entry, and with no entries at all polling does not
  // begin. The page is loaded in applying mode only when the plan asked for it.
  void opened(const std::vector<SettingsStart>& starts) {
    for (const SettingsStart& start : starts) {
      auto view = port.open(start.name);
      if (!view) continue;
      view->load(start.state == PageState::applying);
      pages[start.name] = Entry{std::move(view), Page{start.name, {}, ephemeral, start.state}};
    }
    if (pages.empty()) return;
    running = true;
    schedule_poll();
  }

  // Each timer fires once and sets the next, so this must be called from outside just once; a
  // second call would start a second chain of polls.
  void schedule_poll() {
    executor.post_after(kSettingsPollInterval, [weak = weak()] {
      auto self = weak.lock();
      if (!self || !self->running) return;
      self->poll();
      self->schedule_poll();
    });
  }

  void poll() {
    // The names are copied and looked up again because an answer can reach `drop`, which erases
    // from `pages`; iterating the map directly would break if a view answered at once.
    std::vector<std::string> names;
    for (const auto& [name, entry] : pages)
      names.push_back(name);
    for (const std::string& name : names) {
      auto found = pages.find(name);
      if (found == pages.end()) continue;
      found->second.view->evaluate(kProbeScript,
                                   [weak = weak(), name](const shell::ScriptText& answer) {
                                     if (auto self = weak.lock()) self->answered(name, answer.text);
                                   });
    }
  }

  // Runs `work` on a worker, in turn with the other file work of these pages.
  void on_disk(std::function<void(const SettingsFiles&)> work) {
    // The worker shares ownership of `disk`, so notes already queued are still written after the
    // pages have gone. The lock keeps pieces of work apart but does not set their order.
    executor.spawn([disk = disk, work = std::move(work)] {
      std::lock_guard turn(disk->turn);
      work(disk->files);
    });
  }

  // The page may have been dropped while the script ran, hence the lookup. The new state is stored
  // before the action is carried out, so that answers coming in meanwhile are judged by it.
  void answered(const std::string& name, std::string_view answer) {
    auto found = pages.find(name);
    if (found == pages.end()) return;
    Page& page = found->second.page;
    Decision decision = settings_answered(page, answer);
    page.state = decision.state;
    if (decision.note) {
      on_disk([name, id = decision.id](const SettingsFiles& files) {
        // Seen is noted before applied: if the work stops between the two, the next plan finds a
        // preset of this id among the seen ones and completes the applied note.
        files.note_seen(name, id);
        files.note_applied(name, id);
      });
    }
    switch (decision.action) {
      case Action::none:
        break;
      case Action::snapshot:
        found->second.view->evaluate(
            kSnapshotScript, [weak = weak(), name, said = decision.id](shell::ScriptText snapshot) {
              if (auto self = weak.lock()) self->keep_snapshot(name, std::move(snapshot), said);
            });
        break;
      case Action::watch:
        found->second.view->load(false);
        break;
      case Action::drop:
        // The erase invalidates `found` and `page`, so nothing after this may use them.
        drop(name);
        break;
      case Action::restart:
        // The script's answer is not needed: `restarted` follows after the fixed delay, whatever
        // the page returns.
        found->second.view->evaluate(kRestartScript, [](const shell::ScriptText&) {});
        executor.post_after(kSettingsRestartDelay, [weak = weak(), name] {
          if (auto self = weak.lock()) self->restarted(name);
        });
        break;
    }
  }

  // `said` is the id the page's answer named.
  void keep_snapshot(const std::string& name, shell::ScriptText snapshot, const std::string& said) {
    auto page = pages.find(name);
    if (page == pages.end()) return;
    if (snapshot.too_large) {
      // Asking again every poll would copy the same large text each time to drop it again: the
      // page is asked once more only when it names other settings.
      log_line("The settings of the extension " + name + " are larger than " +
               std::to_string(kSettingsFileLimit) + " bytes and are not kept");
      page->second.page.known_id = said;
      return;
    }
    std::string text = std::move(snapshot.text);
    // What gets noted is the id inside the copied text, not `said`, since the page may have
    // changed its settings between the two scripts.
    auto id = snapshot_id(text);
    if (!id || !disk->files.has_dir()) return;
    // The order is file, note, then known id. If the write fails the known id stays as it was, so
    // the next poll that names these settings asks for them again.
    on_disk([weak = weak(), &executor = executor, name, id = *id,
             text = std::move(text)](const SettingsFiles& files) {
      if (!files.keep_snapshot(name, text)) return;
      files.note_seen(name, id);
      executor.post([weak, name, id] {
        auto self = weak.lock();
        if (!self) return;
        if (auto found = self->pages.find(name); found != self->pages.end())
          found->second.page.known_id = id;
      });
    });
  }

  // The windows are reloaded even if the page has gone during the delay, because its settings were
  // already written. A persistent page is loaded again without applying and watched from then on;
  // an ephemeral one has done its work and is dropped.
  void restarted(const std::string& name) {
    if (auto found = pages.find(name); found != pages.end()) {
      Page& page = found->second.page;
      page.state = page.ephemeral ? PageState::finished : PageState::watching;
      if (page.ephemeral) {
        drop(name);
      } else {
        found->second.view->load(false);
      }
    }
    port.reload_windows();
  }

  void drop(const std::string& name) {
    pages.erase(name);
    // The timer still pending sees this and does not set another. Pages are opened once per
    // object, so polling does not need to resume.
    if (pages.empty()) running = false;
  }
};

Settings::Settings(Executor& executor, SettingsPort& port, std::optional<fs::path> dir,
                   bool ephemeral)
    : m_state(std::make_shared<State>(executor, port, std::move(dir), ephemeral)) {}

// Ends the polling even if a callback still holds the state for a moment. Workers are not waited
// for.
Settings::~Settings() {
  m_state->running = false;
}

// Returns false on a second call and does nothing. The plan is made on a worker and the views are
// opened back on the main thread, so right after a true result there are still no pages and
// `running` is false.
bool Settings::start(const fs::path& extensions_folder, std::vector<std::string> names) {
  if (m_state->started) return false;
  m_state->started = true;
  std::weak_ptr<State> weak = m_state;
  Executor& executor = m_state->executor;
  m_state->on_disk([weak, &executor, folder = extensions_folder, names = std::move(names),
                    ephemeral = m_state->ephemeral](const SettingsFiles& files) {
    auto starts = plan_settings(folder, names, files, ephemeral);
    executor.post([weak, starts = std::move(starts)] {
      if (auto self = weak.lock()) self->opened(starts);
    });
  });
  return true;
}

std::size_t Settings::pages() const {
  return m_state->pages.size();
}

// False before the pages have opened as well as after the last one is dropped, so it does not tell
// whether `start` was called.
bool Settings::running() const {
  return m_state->running;
}

// Returns a copy, which does not follow later changes of the page; a name that was not opened or
// has been dropped gives nothing.
std::optional<Page> Settings::page(const std::string& name) const {
  auto found = m_state->pages.find(name);
  if (found == m_state->pages.end()) return std::nullopt;
  return found->second.page;
}

}  // namespace vimo::extensions
