#pragma once

// "last-url.txt" in the app's data folder: the main window's address when it was last closed or
// the app last ended, so that the next start opens where the user left off. The file holds one
// http or https address and nothing else.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/config/wrapper_config.h"
#include "shell/app.h"

namespace vimo {

inline constexpr std::string_view kLastUrlFile = "last-url.txt";
// One address; a file larger than this is not one the app wrote and is not read.
inline constexpr std::size_t kLastUrlFileLimit = 1 << 20;

// Remembering applies to a web window that asks for it and is not incognito.
bool restores_last_url(const config::WindowConfig& window);

// The address in a file's text: parsed as an absolute URL (which drops surrounding blanks and
// control characters) and kept only with the scheme http or https.
std::optional<std::string> parse_last_url(std::string_view text);

// Reads the remembered address; a missing file is silent, other failures (a file larger than
// kLastUrlFileLimit among them) print a line.
std::optional<std::string> read_last_url(const shell::Paths& paths);

// Writes the main window's address when it is an http or https address; any other address
// leaves the previous file as it is.
void save_last_url(shell::App& app, const shell::Paths& paths);

}  // namespace vimo
