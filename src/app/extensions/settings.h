#pragma once

// Extension settings pages. An extension that ships "vimo-settings.html" gets that page opened in
// a hidden web view inside its own context. Every 2 seconds the page is asked what state it is
// in: the app lets it apply the preset named by "vimo-settings.json" once (also across launches,
// through notes on disk), asks the extension to restart afterwards and reloads the app's windows,
// and keeps a copy of each new set of settings the page reports. The web views are behind
// SettingsPort; the file work runs on workers, one step at a time.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/result.h"
#include "page_scripts/page_scripts.h"
#include "shell/hidden_page.h"

namespace vimo::extensions {

inline constexpr std::string_view kSettingsPage = "vimo-settings.html";
inline constexpr std::string_view kSettingsPreset = "vimo-settings.json";
// The folder in the app's local data folder that holds the notes and snapshots.
inline constexpr std::string_view kSettingsFolder = "extension-settings";

// The scripts the app runs in a settings page (src/page_scripts/settings_*.js): its state, its
// latest settings, and the request to restart the extension.
inline const std::string_view& kProbeScript = page_js::settings_probe.text;
inline const std::string_view& kSnapshotScript = page_js::settings_snapshot.text;
inline const std::string_view& kRestartScript = page_js::settings_restart.text;
// After a restart: a window still loading reloads once it has loaded; a loaded one reloads now.
// about: pages are left alone.
inline const std::string_view& kReloadWhileLoadingScript =
    page_js::settings_reload_while_loading.text;
inline const std::string_view& kReloadScript = page_js::settings_reload.text;

inline constexpr std::chrono::milliseconds kSettingsPollInterval{2000};
inline constexpr std::chrono::milliseconds kSettingsRestartDelay{2000};
// The "ids" notes keep this many of the latest ids; the "applied" notes keep every id.
inline constexpr std::size_t kSeenLimit = 64;
// Notes, presets and snapshots larger than this are not settings files.
inline constexpr std::size_t kSettingsFileLimit = std::size_t{1024} * 1024;

enum class PageState { applying = 0, finished = 1, watching = 2 };
enum class Action { none = 0, snapshot = 1, watch = 2, drop = 3, restart = 4 };

struct Page {
  std::string name;
  // The id of the last snapshot kept in this run, or of one too large to keep, which is not asked
  // for again until the id changes.
  std::string known_id;
  // Nothing is written to disk for an ephemeral host.
  bool ephemeral = false;
  PageState state = PageState::watching;
};

// What one probe answer does to a page: its new state, the action to take, and whether the
// preset's id is to be noted as seen and applied first.
struct Decision {
  PageState state;
  Action action = Action::none;
  bool note = false;
  std::string id;
};

// "state version id": fewer than two words (Unicode white space between them) leaves the page as
// it is.
Decision settings_answered(const Page& page, std::string_view answer);

// The `id` of a snapshot text: a JSON object with a string `id` (possibly empty); none otherwise.
std::optional<std::string> snapshot_id(std::string_view text);

// The script that reloads one of the app's windows after an extension restarted.
std::string_view reload_script(bool loading);

// The notes and snapshots of one settings folder. Every call blocks on the disk.
class SettingsFiles {
 public:
  explicit SettingsFiles(std::optional<std::filesystem::path> dir) : m_dir(std::move(dir)) {}

  // `dir` / "{name}.{kind}"; none when there is no folder or when the name could leave it.
  [[nodiscard]] std::optional<std::filesystem::path> note_path(std::string_view name,
                                                               std::string_view kind) const;
  // The lines of a notes file; a missing or unreadable file has none.
  [[nodiscard]] std::vector<std::string> read_notes(std::string_view name,
                                                    std::string_view kind) const;
  // Adds `id` to a notes file unless it is there, keeping the last `limit` lines. A failure is
  // written to standard error as "Could not note the settings of the extension {}: {}".
  void note_setting(std::string_view name, std::string_view kind, std::string_view id,
                    std::size_t limit) const;
  void note_applied(std::string_view name, std::string_view id) const;
  void note_seen(std::string_view name, std::string_view id) const;
  // Writes "{name}.json"; false, with "Could not keep the settings of the extension {}: {}" on
  // standard error, when that fails.
  bool keep_snapshot(std::string_view name, std::string_view text) const;

  [[nodiscard]] bool has_dir() const { return m_dir.has_value(); }

 private:
  std::optional<std::filesystem::path> m_dir;
};

// The non-empty string `id` of "vimo-settings.json" in `folder`, or none.
std::optional<std::string> preset_id(const std::filesystem::path& folder);

struct SettingsStart {
  std::string name;
  PageState state;
};

// The settings pages to open for the loaded extensions `names` of `extensions_folder`, each with
// its start state. An id that only the "ids" notes hold is noted as applied here. Blocks on disk.
std::vector<SettingsStart> plan_settings(const std::filesystem::path& extensions_folder,
                                         const std::vector<std::string>& names,
                                         const SettingsFiles& files, bool ephemeral);

// The web-view side: one hidden web view per settings page, in the extension's own context.
class SettingsPort {
 public:
  class View {
   public:
    virtual ~View() = default;
    // Runs `script` in the page; `done` gets the result when it is text of at most
    // kSettingsFileLimit bytes, otherwise empty text (marked when the text was too large).
    virtual void evaluate(std::string_view script, std::function<void(shell::ScriptText)> done) = 0;
    // Loads "vimo-settings.html" of the extension, with "#apply" when `apply`.
    virtual void load(bool apply) = 0;
  };

  virtual ~SettingsPort() = default;
  // A hidden web view in the context of the extension `name`; none when it has no context.
  virtual std::unique_ptr<View> open(const std::string& name) = 0;
  // Reloads the app's own windows (not popups) with reload_script().
  virtual void reload_windows() = 0;
};

// The settings pages of one extension host. Main thread.
class Settings {
 public:
  Settings(Executor& executor, SettingsPort& port, std::optional<std::filesystem::path> dir,
           bool ephemeral);
  ~Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // Opens the settings pages of the loaded extensions `names` once the files have been read, and
  // polls them every 2 seconds while any is left. Only the first call does anything; it returns
  // whether it started.
  bool start(const std::filesystem::path& extensions_folder, std::vector<std::string> names);

  [[nodiscard]] std::size_t pages() const;
  [[nodiscard]] bool running() const;
  [[nodiscard]] std::optional<Page> page(const std::string& name) const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace vimo::extensions
