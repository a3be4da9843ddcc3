#pragma once

// The names under which the shell puts its own objects into pages, in one place.
//
// Page scripts write a name as "@kName@" inside a string literal; the embedding step
// (embed_page_scripts.cmake) replaces it with the value given here, so a script stays valid
// JavaScript before and after and a name changes by editing this file alone. Each value must be
// a plain identifier-like text: it lands inside a double-quoted JavaScript string unescaped.
#include <cstddef>
#include <string_view>

namespace vimo::page_js {

// The shell's internal bridge object in the page world of the main frame: `invoke(command, args,
// options)` returning a promise and `metadata.currentWindow.label`. Made by shell_bridge.js.
inline constexpr std::string_view kShellBridgeObject = "__VIMO_SHELL_INTERNALS__";

// The shell's global page API object. Kept off: only native_alias.js / native_alias_local.js set
// it (to __VIMO_NATIVE__), and the window builder picks the unconditional form when the
// configured extra script mentions this name.
inline constexpr std::string_view kShellGlobalApi = "__VIMO_SHELL__";

// The app's own pages: the shell serves them under its own scheme at one host, and a window
// address that is not absolute (an app path such as "index.html") is taken relative to this
// origin. Only pages of this origin are in the access control's local context. The C++ side and
// the page scripts both read it from here.
inline constexpr std::string_view kAppPageScheme = "vimo";
inline constexpr std::string_view kAppPageHost = "localhost";
inline constexpr std::string_view kAppPageOrigin = "vimo://localhost";
static_assert(kAppPageOrigin.starts_with(kAppPageScheme) &&
              kAppPageOrigin.substr(kAppPageScheme.size(), 3) == "://" &&
              kAppPageOrigin.substr(kAppPageScheme.size() + 3) == kAppPageHost);

// The message to a web view's page, "(sb)": the web view's label and whether its pages have
// passkeys. The bridge's web-process module keeps both with the page and gives the top frame's
// page world its native functions (below), now and at the start of each later document.
inline constexpr std::string_view kBridgeViewMessage = "vimo-bridge-view";

// The page world's side of the command bridge, in the top frame only: the bridge's web-process
// module puts a record `{label, send}` into this global of the page world, where `send(command,
// args, callback)` is the module's native function that hands the call to the app and calls back
// with the reply text; the shell's bridge object takes the record and keeps it to itself. The
// calls go to the app as this message to the web view, "(sss)": the top document's address as the
// web process knows it, the command and its argument record; the reply is one text, "s".
inline constexpr std::string_view kBridgeNativeKey = "vimoBridgeNative";
inline constexpr std::string_view kBridgeCallMessage = "vimo-bridge-call";
// The largest argument record the bridge forwards, and the refusal's text past it: the bridge
// object in the page, the web-process module and the command's reader all refuse with it.
inline constexpr std::string_view kBridgeMaxArgumentBytes = "1048576";
inline constexpr std::string_view kBridgeTooLong = "the arguments are longer than 1048576 bytes";
static_assert(kBridgeTooLong.find(kBridgeMaxArgumentBytes) != std::string_view::npos);
// kBridgeMaxArgumentBytes as a number.
inline constexpr std::size_t kBridgeMaxArguments = [] {
  std::size_t value = 0;
  for (char digit : kBridgeMaxArgumentBytes)
    value = value * 10 + static_cast<std::size_t>(digit - '0');
  return value;
}();

// The passkey channel, like the command bridge's: the module puts a record `{send}` into this
// global of the top frame's page world where the web view's pages have passkeys, whose
// `send(request, callback)` sends the passkey shim's request text to the app as this message to
// the web view, "(ss)": the top document's address as the web process knows it and the request;
// the reply is one text, "s". The shim takes the record and keeps it to itself.
inline constexpr std::string_view kPasskeyNativeKey = "vimoPasskeyNative";
inline constexpr std::string_view kPasskeyCallMessage = "vimo-passkey-call";

// Web extensions: each extension's content scripts run in the world named by this prefix and
// its page host; the web-process side sends the app an extension's requests under the first
// message name and gets the hosted set under the second.
inline constexpr std::string_view kExtensionWorldPrefix = "vimo-extension-";
inline constexpr std::string_view kExtensionMessage = "vimo-extension-request";
inline constexpr std::string_view kExtensionsUpdate = "vimo-extensions";
// The app's events for an extension's API in one frame, which answers each once.
inline constexpr std::string_view kExtensionEvent = "vimo-extension-event";
// The app's script or style sheet for an extension's world in some frames of a page
// (tabs.executeScript, tabs.insertCSS), answered with what the script gave in each frame.
inline constexpr std::string_view kExtensionRun = "vimo-extension-run";
// An error of an extension's own page, for the app's log: (id, message, source, line).
inline constexpr std::string_view kExtensionConsoleError = "vimo-extension-console-error";

}  // namespace vimo::page_js
