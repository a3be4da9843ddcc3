#pragma once

// The shell knows every window by its label: "vimo" is the main window, "vimo-{n}" an
// additional window and "vimo-popup-{n}" a window that a page asked for. Both numbered kinds take
// their numbers from one counter, so a number is never used twice.
#include <cstdint>
#include <string>
#include <string_view>

namespace vimo {

inline constexpr std::string_view kMainWindowLabel = "vimo";

inline std::string additional_window_label(std::uint32_t number) {
  return "vimo-" + std::to_string(number);
}

inline std::string popup_window_label(std::uint32_t number) {
  return "vimo-popup-" + std::to_string(number);
}

inline bool is_popup_label(std::string_view label) {
  return label.starts_with("vimo-popup-");
}

// Window state is remembered for every window but popups.
inline bool window_state_filter(std::string_view label) {
  return !is_popup_label(label);
}

}  // namespace vimo
