#pragma once

// The remembered size, position and state of the app's windows, kept per window label in one
// JSON file. A save only replaces the parts named by its flags, so an explicit save that adds
// visibility does not lose what an earlier save recorded.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "shell/types.h"

namespace vimo::shell {

enum WindowStateFlags : unsigned {
  kStateSize = 1,
  kStatePosition = 2,
  kStateMaximized = 4,
  kStateVisible = 8,
  kStateDecorations = 16,
  kStateFullscreen = 32,
};

struct SavedWindowState {
  std::optional<Size> size;
  std::optional<Position> position;
  std::optional<bool> maximized;
  std::optional<bool> visible;
  std::optional<bool> decorated;
  std::optional<bool> fullscreen;
  bool operator==(const SavedWindowState&) const = default;
};

// The parts of `current` that `flags` names replace those of `previous`.
SavedWindowState merge_window_state(const SavedWindowState& previous,
                                    const SavedWindowState& current, unsigned flags);

// A restored size no larger than the monitor's work area (in logical pixels). The file may hold
// any size, and a window far larger than the screen is more than the web process can draw: it
// dies at every start, leaving a blank window.
Size clamp_to_work_area(Size size, const std::optional<MonitorInfo>& monitor);

// `rect` brought within reach on `monitor`: its size clamped as above, then moved the least that
// puts it wholly inside the work area. A window named by a page, by an extension or by the file
// could otherwise sit where the user can neither see nor close it. Without a usable work area
// `rect` stays as it is.
WindowRect keep_on_work_area(WindowRect rect, const std::optional<MonitorInfo>& monitor);

// The file holds a few windows' numbers; anything larger is not the app's and is not read.
inline constexpr std::size_t kWindowStateFileLimit = 1 << 20;

// The app's windows' remembered state as the shell keeps it. Main thread only.
class WindowStates {
 public:
  virtual ~WindowStates() = default;
  // Saves the remembered state of every remembered window now, with these flag bits.
  virtual void save(unsigned flags) = 0;
};

// The file behind WindowStates.
class WindowStateStore {
 public:
  explicit WindowStateStore(std::filesystem::path file) : m_file(std::move(file)) {}

  // Reads the file. A missing file is an empty store; a file that does not read, or is larger
  // than kWindowStateFileLimit, is reported and the store starts empty, so a damaged file never
  // stops the app.
  Status load();
  // Writes the file under a temporary name and renames it over the old one.
  Status save() const;

  [[nodiscard]] std::optional<SavedWindowState> get(const std::string& label) const;
  void put(const std::string& label, const SavedWindowState& state, unsigned flags);

  [[nodiscard]] const std::filesystem::path& file() const { return m_file; }

 private:
  std::filesystem::path m_file;
  std::map<std::string, SavedWindowState> m_windows;
};

}  // namespace vimo::shell
