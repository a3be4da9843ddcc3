/*
 * Escapes plain text for a markup reader in one pass over its bytes, so an ampersand it writes is
 * never escaped again.
 */
#include "shell/notification_markup.h"

namespace vimo::shell {

std::string notification_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\t':
      case '\n':
      case '\r':
        out += c;
        break;
      default:
        // Without the cast, UTF-8 bytes would be lost where char is signed: 0xC3 would compare as
        // -61.
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
  }
  return out;
}

}  // namespace vimo::shell
