#pragma once

// The web extensions the app hosts, as the shell needs them to run their content scripts in the
// app's pages and to serve their files under "webkit-extension://{host}/". The app reads and
// checks everything here; the shell only carries it into the engine.
#include <filesystem>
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

}  // namespace vimo::shell
