#pragma once

// Where an extension's pages live: the host name of its "webkit-extension://{host}/" base URL and
// the check that a page path asked for stays inside the extension's folder.
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vimo::extensions {

// The extension's folder name when it is already a DNS label (1 to 63 bytes of lowercase ASCII
// letters, digits and "-", not beginning or ending with "-") that is not itself of the written
// form; otherwise "x" and the hexadecimal bytes of the whole name, in labels of at most 31 bytes
// ("x" and 62 digits) joined by ".". Each name has a host of its own, valid, stable and case-free:
// an extension's origin and the files kept for it are named by it.
std::string page_host(std::string_view name);

// Hosts longer than this are not valid; page_host gives one for names up to 123 bytes.
inline constexpr std::size_t kPageHostLimit = 253;

// The host earlier versions gave a name: the name itself when a DNS label, otherwise "x" and the
// hexadecimal bytes of its first 28 bytes. Several names could share one ("A" and "x41"); only
// for finding the data kept under it.
std::string former_page_host(std::string_view name);

// The hosts earlier versions gave some of `names` that those names no longer have ("x41" for the
// folder x41). What the engine kept for such an origin (IndexedDB, localStorage, caches) stays
// under it and cannot be moved, so it must never become another extension's host: the one name
// whose host it now is ("A" for "x41") must not be given it.
std::set<std::string> retired_page_hosts(const std::vector<std::string>& names);

// A page path from a manifest or from a page's own URL, made relative to the extension's root
// ("/popup.html" and "popup.html" give "popup.html"). Refused: an empty path, a NUL, a "." or ".."
// segment, a backslash, and percent-encoded "/", "\", "." or NUL, which would let the path mean
// another file once decoded. Links inside the folder are judged where the files are opened.
Result<std::string> confine_page_path(std::string_view path);

// A path confine_page_path accepted, with its percent escapes decoded: the file's name as the
// folder holds it. Only for such paths, whose escapes are whole and cannot make the path name
// another file.
std::string decode_page_path(std::string_view confined);

// The key of an extension's page window: the name, "/", and the page or nothing.
std::string page_window_key(std::string_view name, std::string_view page);

}  // namespace vimo::extensions
