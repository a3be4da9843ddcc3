#pragma once

// JSON from JavaScript may hold lone UTF-16 surrogates ("\uD800"), which strict JSON readers
// reject. A JavaScript string turns each of them into U+FFFD on the way to UTF-8, so this does
// the same to the escapes in the text before it is read.

#include <string>
#include <string_view>

namespace vimo::url::test {

inline std::string replace_lone_surrogates(std::string_view text) {
  const auto hex4 = [&](std::size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    int v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const char c = text[k];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        d = (c | 0x20) - 'a' + 10;
      } else {
        return -1;
      }
      v = v * 16 + d;
    }
    return v;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
      out.append(text.substr(i, 2));  // any other escape, including "\\\\"
      i += 2;
      continue;
    }
    const int unit = hex4(i);
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const int next = hex4(i + 6);
      if (next >= 0xdc00 && next <= 0xdfff) {
        out.append(text.substr(i, 12));
        i += 12;
      } else {
        out += "\\ufffd";
        i += 6;
      }
    } else if (unit >= 0xdc00 && unit <= 0xdfff) {
      out += "\\ufffd";
      i += 6;
    } else {
      out += text[i];
      ++i;
    }
  }
  return out;
}

}  // namespace vimo::url::test
