#pragma once

// The web extensions the app hosts, as the shell needs them to run their content scripts in the
// app's pages and to serve their files under "webkit-extension://{host}/". The app reads and
// checks everything here; the shell only carries it into the engine.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vimo::shell {

enum class RunAt { DocumentStart, DocumentEnd, DocumentIdle };

// One entry of a manifest's `content_scripts`. The patterns and globs are the manifest's own
// texts, every one of them already parsed once by the app.
struct ContentScript {
  std::vector<std::string> matches;
  std::vector<std::string> exclude_matches;
  std::vector<std::string> include_globs;
  std::vector<std::string> exclude_globs;
  // The texts of the script and style files, in the manifest's order.
  std::vector<std::string> js;
  std::vector<std::string> css;
  RunAt run_at = RunAt::DocumentIdle;
  bool all_frames = false;
  bool match_about_blank = false;
};

struct HostedExtension {
  // The folder's name: the extension's id everywhere in the app.
  std::string id;
  // The host of its pages, a DNS label made from the id.
  std::string host;
  std::filesystem::path folder;
  // The manifest and the default locale's messages as compact JSON ("{}" without messages).
  std::string manifest;
  std::string messages;
  std::vector<ContentScript> content_scripts;
};

// A page of a hosted extension (its popup or options page) shown in a small window of its own,
// with a web view in the extension's origin that gets the extension's API.
struct ExtensionPageSpec {
  // The extension whose page it is: the only one the page's requests can speak for.
  std::string extension_id;
  std::string title;
  // "webkit-extension://{host}/{page}".
  std::string url;
  // The incognito host's pages keep nothing, like its other web views.
  bool ephemeral = false;
  int width = 0;
  int height = 0;
};

// An extension page window as the app keeps it. It stays valid after the user closes the window,
// which then reports neither visible nor minimized. Main thread only.
class ExtensionPageWindow {
 public:
  virtual ~ExtensionPageWindow() = default;
  [[nodiscard]] virtual bool visible() const = 0;
  [[nodiscard]] virtual bool minimized() const = 0;
  // Restores it when minimized and raises it with the keyboard focus.
  virtual void bring_to_front() = 0;
};

}  // namespace vimo::shell
