/*
 * Keeps window states by label in memory, moves them to and from a JSON file, and fits window
 * rectangles to a monitor. Loading replaces the whole map; putting merges chosen fields into one
 * entry, and nothing reaches the disk until a save. Optional fields carry "not known" through
 * every step: they are left out of the JSON when written and stay empty when a key is absent or
 * has the wrong type.
 */
#include "shell/window_state.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/fs/atomic_file.h"

namespace vimo::shell {

namespace {

using nlohmann::json;

std::optional<bool> read_bool(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<double> read_number(const json& object, const char* key) {
  // Integers count as numbers too and are converted to double; a missing key and a wrong type look
  // the same to the caller.
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

SavedWindowState from_json(const json& object) {
  SavedWindowState state;
  auto width = read_number(object, "width");
  auto height = read_number(object, "height");
  // A size is taken only as a positive pair, so a width without a height is dropped. A position
  // also needs both halves but may be negative, as on a monitor left of the origin.
  if (width && height && *width > 0 && *height > 0) state.size = Size{*width, *height};
  auto x = read_number(object, "x");
  auto y = read_number(object, "y");
  if (x && y) state.position = Position{*x, *y};
  state.maximized = read_bool(object, "maximized");
  state.visible = read_bool(object, "visible");
  state.decorated = read_bool(object, "decorations");
  state.fullscreen = read_bool(object, "fullscreen");
  return state;
}

json to_json(const SavedWindowState& state) {
  json object = json::object();
  if (state.size) {
    object["width"] = state.size->width;
    object["height"] = state.size->height;
  }
  if (state.position) {
    object["x"] = state.position->x;
    object["y"] = state.position->y;
  }
  if (state.maximized) object["maximized"] = *state.maximized;
  if (state.visible) object["visible"] = *state.visible;
  if (state.decorated) object["decorations"] = *state.decorated;
  if (state.fullscreen) object["fullscreen"] = *state.fullscreen;
  return object;
}

}  // namespace

Size clamp_to_work_area(Size size, const std::optional<MonitorInfo>& monitor) {
  if (!monitor || monitor->scale_factor <= 0) return size;
  // The work area is in device pixels and the size in logical ones: 3840 by 2160 at scale 2 is
  // 1920 by 1080, so 2000 by 900 becomes 1920 by 900.
  const double width = monitor->work_area_pixels.width / monitor->scale_factor;
  const double height = monitor->work_area_pixels.height / monitor->scale_factor;
  if (width > 0) size.width = std::min(size.width, width);
  if (height > 0) size.height = std::min(size.height, height);
  return size;
}

WindowRect keep_on_work_area(WindowRect rect, const std::optional<MonitorInfo>& monitor) {
  // The size must shrink before the position is worked out, since the far bound depends on the
  // final length.
  rect.size = clamp_to_work_area(rect.size, monitor);
  if (!monitor || monitor->scale_factor <= 0) return rect;
  // The size fits the area now, so the far bound never falls below the near one.
  const auto keep_inside = [](double start, double length, double area_start, double area_length) {
    if (area_length <= 0) return start;
    // In an area from 0 to 1920, a window 800 wide may start at 1120 at most: 1500 becomes 1120,
    // and -50 becomes 0.
    return std::max(area_start, std::min(start, area_start + area_length - length));
  };
  const double scale = monitor->scale_factor;
  rect.position.x =
      keep_inside(rect.position.x, rect.size.width, monitor->work_area_origin_pixels.x / scale,
                  monitor->work_area_pixels.width / scale);
  rect.position.y =
      keep_inside(rect.position.y, rect.size.height, monitor->work_area_origin_pixels.y / scale,
                  monitor->work_area_pixels.height / scale);
  return rect;
}

SavedWindowState merge_window_state(const SavedWindowState& previous,
                                    const SavedWindowState& current, unsigned flags) {
  SavedWindowState merged = previous;
  // A flagged field is copied even when it is empty in the current state, which then erases the
  // earlier value; unflagged fields keep what they had.
  if (flags & kStateSize) merged.size = current.size;
  if (flags & kStatePosition) merged.position = current.position;
  if (flags & kStateMaximized) merged.maximized = current.maximized;
  if (flags & kStateVisible) merged.visible = current.visible;
  if (flags & kStateDecorations) merged.decorated = current.decorated;
  if (flags & kStateFullscreen) merged.fullscreen = current.fullscreen;
  return merged;
}

Status WindowStateStore::load() {
  // Cleared before reading, so a failed load leaves an empty store, not the earlier entries.
  m_windows.clear();
  auto text = read_small_file(m_file, kWindowStateFileLimit);
  if (!text) return fail(text.error().text);
  // A successful read that yields no text counts as an empty store.
  if (!*text) return {};
  // With exceptions off, bad syntax gives a discarded value, which is not an object and so ends in
  // the same failure as a valid non-object.
  json document = json::parse(**text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return fail(m_file.string() + " does not hold a JSON object");
  for (const auto& [label, value] : document.items()) {
    // An entry that is not an object is skipped alone; the other windows still load.
    if (value.is_object()) m_windows[label] = from_json(value);
  }
  return {};
}

Status WindowStateStore::save() const {
  json document = json::object();
  for (const auto& [label, state] : m_windows)
    document[label] = to_json(state);
  if (auto written = write_file_atomically(m_file, document.dump(2) + "\n"); !written) {
    return fail(written.error().text);
  }
  return {};
}

std::optional<SavedWindowState> WindowStateStore::get(const std::string& label) const {
  auto it = m_windows.find(label);
  if (it == m_windows.end()) return std::nullopt;
  return it->second;
}

void WindowStateStore::put(const std::string& label, const SavedWindowState& state,
                           unsigned flags) {
  // A label seen for the first time merges into an empty state, so its unflagged fields stay
  // unknown and are not written.
  SavedWindowState previous;
  if (auto it = m_windows.find(label); it != m_windows.end()) previous = it->second;
  m_windows[label] = merge_window_state(previous, state, flags);
}

}  // namespace vimo::shell
