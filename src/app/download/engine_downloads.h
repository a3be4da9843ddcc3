#pragma once

// Downloads the web engine carries out itself (blob: and data: links, links handed to it): the
// file goes into the download folder under a cleaned, free name, and the user gets the same
// finished and failed toasts as with the download command. The application holds one for all its
// windows and feeds it the shell's download hooks, on the main thread; the requesting window's
// label picks where the toasts go.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/download/download_folder.h"
#include "app/download/messages.h"
#include "app/download/toast.h"
#include "shell/app.h"

namespace vimo::download {

// Picks the name for an engine download: the file name of the engine's proposed destination,
// else the last segment of the address's path as written (percent escapes kept), else
// "download". The result is not cleaned yet.
[[nodiscard]] std::string engine_download_name(const std::string& url,
                                               const std::string& proposed_destination);

// Main thread only, like the shell's download hooks that drive it.
class EngineDownloads {
 public:
  EngineDownloads(shell::App& app, const shell::Paths& paths,
                  std::optional<std::string> download_dir, LastDownload* last_download,
                  EnvironmentLookup environment = process_environment);

  // The engine asks where to save `url`. Returns the destination to write to, or none to refuse
  // the download (folder unusable, destination not UTF-8). `label` names the requesting web
  // view's window. The destination is reserved until the download finishes: the engine creates
  // the file only later, and a second download of the same name must not be given it too.
  std::optional<std::string> requested(const std::string& label, const std::string& url,
                                       const std::string& proposed_destination);

  // The engine finished `url`; `reported_path` is where it says it wrote (the destination it was
  // given), if it knows.
  void finished(const std::string& label, const std::string& url,
                const std::optional<std::string>& reported_path, shell::DownloadResult result);

 private:
  void toast(const std::shared_ptr<shell::Window>& window, DownloadMessage message);
  // The first name of `path`'s numbering sequence that neither exists nor is reserved.
  [[nodiscard]] std::string free_destination(const std::string& path) const;

  shell::App& m_app;
  const shell::Paths& m_paths;
  std::optional<std::string> m_download_dir;
  LastDownload* m_last_download;
  EnvironmentLookup m_environment;

  // The destinations of the downloads in flight, each with its address (for an engine that does
  // not report where it wrote).
  std::map<std::string, std::string> m_reserved;
};

}  // namespace vimo::download
