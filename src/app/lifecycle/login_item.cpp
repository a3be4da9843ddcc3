/*
 * Keeps the desktop's autostart entry in step with the launch setting. update_login_item takes
 * inputs gathered beforehand, then either removes the entry or builds its text and compares it
 * with the file before writing. The two functions at the end supply the folder and program path it
 * needs.
 */
#include "app/lifecycle/login_item.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/fs/atomic_file.h"
#include "base/log.h"
#include "base/text/utf8.h"

namespace vimo {

namespace {

// The string escapes of a desktop entry value.
std::string escape_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// Two layers of escaping, in this order: a$b% first becomes "a\$b%%" with its quotes, then
// "a\\$b%%". A single backslash in the argument ends up as four.
std::string quote_exec_argument(std::string_view argument) {
  // Inside double quotes, '"', '`', '$' and '\' take a backslash; '%' is a field code unless
  // doubled. The value escapes then apply to the whole line, doubling every backslash again.
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return escape_value(quoted);
}

std::string login_item_text(std::string_view name, std::string_view executable) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  // Repaired before escaping because a desktop entry must be UTF-8, while a Linux file name may
  // hold arbitrary bytes.
  text += "Name=" + escape_value(vimo::text::repair_utf8(name)) + "\n";
  text += "Exec=" + quote_exec_argument(vimo::text::repair_utf8(executable)) + "\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

void update_login_item(const LoginItemInputs& inputs) {
  if (!inputs.executable) {
    log_line("Failed to resolve the executable for its login item: " + inputs.executable.error());
    return;
  }
  if (!inputs.config_home) return;
  const auto file = *inputs.config_home / "autostart" / (inputs.identifier + ".desktop");

  if (!inputs.launch_at_login) {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so having no entry to remove stays
    // silent.
    std::filesystem::remove(file, ec);
    if (ec) log_line("Failed to update the login item: " + ec.message());
    return;
  }
  const std::string text = login_item_text(inputs.name, inputs.executable->string());
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::stringstream existing;
      existing << in.rdbuf();
      // Only a complete, identical read skips the write; a missing or unreadable file falls
      // through to it.
      if (!in.bad() && existing.str() == text) return;
    }
  }
  if (auto written = write_file_atomically(file, text); !written) {
    log_line("Failed to update the login item: " + written.error().text);
  }
}

std::optional<std::filesystem::path> config_home_from_environment() {
  // A relative value such as "conf" is ignored and HOME is used instead.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".config";
  }
  return std::nullopt;
}

Result<std::filesystem::path> own_executable() {
  std::error_code ec;
  // Linux links this path to the running program's file, so neither the working directory nor
  // argv[0] matters.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return path;
}

}  // namespace vimo
