#pragma once

// Downloads the web engine carries out itself (blob: and data: links, links handed to it): the
// file goes into the download folder under a cleaned, free name, and the user gets the same
// finished and failed toasts as with the download command. The shell's download glue drives one
// of these per window, on the main thread.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/download/download_folder.h"
#include "app/download/messages.h"
#include "app/download/toast.h"
#include "base/executor.h"

namespace vimo::download {

// The window with the given label, or none when there is no such window (any more).
using WindowLookup = std::function<std::shared_ptr<ScriptTarget>(const std::string& label)>;

enum class EngineDownloadResult { Succeeded, Failed };

// Picks the name for an engine download: the file name of the engine's proposed destination,
// else the last segment of the address's path as written (percent escapes kept), else
// "download". The result is not cleaned yet.
[[nodiscard]] std::string engine_download_name(const std::string& url,
                                               const std::string& proposed_destination);

class EngineDownloads {
 public:
  EngineDownloads(Executor& executor, const UserFolders& folders,
                  std::optional<std::string> download_dir, LastDownload* last_download,
                  WindowLookup find_window, EnvironmentLookup environment = process_environment);

  // The engine asks where to save `url`. Returns the destination to write to, or none to refuse
  // the download (folder unusable, destination not UTF-8). `label` names the requesting web
  // view's window.
  std::optional<std::string> requested(const std::string& label, const std::string& url,
                                       const std::string& proposed_destination);

  // The engine finished `url`; `reported_path` is where it says it wrote, if it knows.
  void finished(const std::string& label, const std::string& url,
                const std::optional<std::string>& reported_path, EngineDownloadResult result);

 private:
  void toast(const std::shared_ptr<ScriptTarget>& window, DownloadMessage message);

  Executor& m_executor;
  const UserFolders& m_folders;
  std::optional<std::string> m_download_dir;
  LastDownload* m_last_download;
  WindowLookup m_find_window;
  EnvironmentLookup m_environment;

  // The destination chosen for each download in flight, by the address's full text. Two
  // downloads of one address share an entry: the later request wins, the first finish takes it.
  std::mutex m_mutex;
  std::map<std::string, std::string> m_destinations;
};

}  // namespace vimo::download
