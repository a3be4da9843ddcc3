#pragma once

#include <string>
#include <string_view>

namespace vimo::passkey {

// Appends `text` as a JSON string: quotation mark, backslash and control characters escaped (the
// short forms where JSON has them, \u00xx otherwise), every other byte copied. The passkey texts
// have fixed byte forms, so they are written directly rather than through a general writer.
void append_json_string(std::string& out, std::string_view text);

}  // namespace vimo::passkey
