#pragma once

// The main window's remembered title-bar colour, one small file in the app's data folder: what
// set_title_bar_color last gave the main window, restored at the next start.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/paths.h"
#include "shell/types.h"

namespace vimo {

// "title-bar-color.txt": red, green and blue in decimal, joined by commas, no line end.
inline constexpr const char* kTitleBarColorFile = "title-bar-color.txt";
// A colour takes at most 11 bytes; a larger file is not the app's and is not read.
inline constexpr std::size_t kTitleBarColorFileLimit = 4096;

std::string title_bar_color_text(shell::Rgba color);

// The colour in the file's text: three decimal fields 0-255 separated by commas, blanks around
// each allowed, with an optional leading '+'.
std::optional<shell::Rgba> parse_title_bar_color(std::string_view text);

// Writes the file with the app's atomic writer.
Status remember_title_bar_color(const shell::Paths& paths, shell::Rgba color);

// The remembered colour, or none; a file that cannot be read or is too large is reported on
// standard error and ignored.
std::optional<shell::Rgba> remembered_title_bar_color(const shell::Paths& paths);

}  // namespace vimo
