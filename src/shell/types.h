#pragma once

// Plain values that cross the shell's interfaces. No platform types appear here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vimo::shell {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Position {
  double x = 0;
  double y = 0;
  bool operator==(const Position&) const = default;
};

struct Rgba {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 255;
  bool operator==(const Rgba&) const = default;
};

enum class Theme { System, Light, Dark };

// How the title bar is drawn. Overlay: no title bar of its own, the page fills the window;
// Transparent: a title bar that takes the page's colour and shows no title text.
enum class TitleBarStyle { Visible, Transparent, Overlay };

enum class ScriptFrames { All, MainOnly };

// A script that runs at document start, after the shell's own scripts, in the order given.
struct UserScript {
  std::string source;
  ScriptFrames frames = ScriptFrames::MainOnly;
};

// Started: a navigation to another document began; the page still shows the old one, whose
// address the event's url may still be. Committed: the web view's page is now a new document
// (not a same-document navigation), and the event's url is that document's; what the old one
// started is no longer its page's. SameDocument: the shown document's address changed without a
// load (pushState, replaceState, a fragment); the event's url is the new address. Pending: the
// navigation under way (or the app's request the engine has not started yet) now heads to
// another address, the event's url: known at once for the app's request, once the load started
// for a page's own navigation, and again at each redirect.
enum class LoadEvent { Started, Committed, Finished, SameDocument, Pending };

enum class HistoryDirection { Back, Forward };

// A monitor's work area (the part of it that windows may take, without the desktop's panels) in
// device pixels, and its scale factor.
struct MonitorInfo {
  Size work_area_pixels;
  double scale_factor = 1;
  Position work_area_origin_pixels{};
};

// Where a window is and how large it is inside, in logical pixels.
struct WindowRect {
  Position position;
  Size size;
  bool operator==(const WindowRect&) const = default;
};

// Pixels row by row from the top, 4 bytes per pixel (red, green, blue, straight alpha).
struct RgbaImage {
  unsigned width = 0;
  unsigned height = 0;
  std::string pixels;
};

enum class RunEvent { Ready, ExitRequested, Exit };

enum class DownloadResult { Succeeded, Failed };

// A cookie of a web view's cookie store, as the store holds it.
struct Cookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  bool secure = false;
  // Seconds since the Unix epoch; none for a session cookie or one without expiry.
  std::optional<std::int64_t> expires;
};

}  // namespace vimo::shell
