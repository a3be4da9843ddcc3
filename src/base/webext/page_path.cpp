/*
 * Maps an extension's folder name to the host of its pages, and a requested page path to a file
 * name within that folder. For paths the order is fixed: confine_page_path vets the text while it
 * is still percent-encoded, and only its result may go to decode_page_path, which refuses nothing
 * itself. For hosts, retired_page_hosts runs page_host and former_page_host side by side and keeps
 * the former host where the two differ.
 */
#include "base/webext/page_path.h"

#include <algorithm>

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

// Decodes in a single pass: "%2541" gives "%41", not "A", so confine_page_path needs to judge only
// one level of encoding. An escape that is not whole is copied as it stands.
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

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool dns_label(std::string_view name) {
  bool label = !name.empty() && name.size() <= 63 && name.front() != '-' && name.back() != '-';
  for (char c : name)
    label = label && label_byte(c);
  return label;
}

// "x" and hexadecimal digit pairs: the form every other name is written in.
bool hex_form(std::string_view name) {
  // Digits come in pairs after the "x", so a written name has an odd length. A bare "x" counts as
  // well, which keeps the folder x (host "x78") apart from the empty name, whose host is "x".
  if (!name.starts_with('x') || name.size() % 2 == 0) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void append_hex(std::string& out, unsigned char byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

}  // namespace

std::string page_host(std::string_view name) {
  // Without the second test the folders A and x41 would share the host "x41"; with it, x41 is
  // written out as "x783431".
  if (dns_label(name) && !hex_form(name)) return std::string(name);
  // Labels of "x" and 31 bytes at most, so that each stays within 63 characters.
  std::string out = "x";
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A name of 123 bytes gives three labels of 63 characters, one of 61 and three dots: exactly
    // kPageHostLimit.
    if (i > 0 && i % 31 == 0) out += ".x";
    append_hex(out, static_cast<unsigned char>(name[i]));
  }
  return out;
}

std::string former_page_host(std::string_view name) {
  if (dns_label(name)) return std::string(name);
  std::string out = "x";
  for (std::size_t i = 0; i < name.size() && i < 28; ++i)
    append_hex(out, static_cast<unsigned char>(name[i]));
  return out;
}

std::set<std::string> retired_page_hosts(const std::vector<std::string>& names) {
  std::set<std::string> retired;
  for (const std::string& name : names) {
    std::string former = former_page_host(name);
    // Names that are no DNS label and run past 28 bytes end up here too, because their former host
    // was cut short.
    if (former != page_host(name)) retired.insert(std::move(former));
  }
  return retired;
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
    // The segment check below sees only the encoded spelling, so "%2e%2e" would pass it and become
    // ".." on decoding.
    if (byte == '/' || byte == '\\' || byte == '.' || byte == 0)
      return fail(std::string("the page path holds an encoded separator"));
  }
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = path.find('/', begin);
    const std::string_view segment =
        path.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    // Whole segments are compared, so names such as "a..b" stay allowed.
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
