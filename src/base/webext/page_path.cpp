#include "base/webext/page_path.h"

namespace vimo::extensions {

namespace {

bool label_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string decode_page_path(std::string_view confined) {
  std::string out;
  for (std::size_t i = 0; i < confined.size(); ++i) {
    if (confined[i] == '%' && i + 2 < confined.size() && hex_value(confined[i + 1]) >= 0 &&
        hex_value(confined[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(confined[i + 1]) * 16 + hex_value(confined[i + 2]));
      i += 2;
    } else {
      out += confined[i];
    }
  }
  return out;
}

std::string page_host(std::string_view name) {
  bool label = !name.empty() && name.size() <= 63 && name.front() != '-' && name.back() != '-';
  for (char c : name)
    label = label && label_byte(c);
  if (label) return std::string(name);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "x";
  for (std::size_t i = 0; i < name.size() && i < 28; ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

Result<std::string> confine_page_path(std::string_view path) {
  while (path.starts_with('/'))
    path.remove_prefix(1);
  if (path.empty()) return fail(std::string("the page path is empty"));
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '\0') return fail(std::string("the page path holds a NUL byte"));
    if (c == '\\') return fail(std::string("the page path holds a backslash"));
    if (c != '%') continue;
    if (i + 2 >= path.size())
      return fail(std::string("the page path holds a broken percent escape"));
    const int hi = hex_value(path[i + 1]);
    const int lo = hex_value(path[i + 2]);
    if (hi < 0 || lo < 0) return fail(std::string("the page path holds a broken percent escape"));
    const int byte = hi * 16 + lo;
    if (byte == '/' || byte == '\\' || byte == '.' || byte == 0)
      return fail(std::string("the page path holds an encoded separator"));
  }
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = path.find('/', begin);
    const std::string_view segment =
        path.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (segment == "." || segment == "..")
      return fail(std::string("the page path leaves the extension's folder"));
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return std::string(path);
}

std::string page_window_key(std::string_view name, std::string_view page) {
  std::string key(name);
  key += '/';
  key += page;
  return key;
}

}  // namespace vimo::extensions
