#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "base/webext/console_errors.h"
#include "shell/app.h"
#include "shell/extensions.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/gtk_paths.h"

namespace vimo::shell::gtk {

// The two web contexts the app's web views run in, made on first use: the persistent one keeps
// site data, cache and cookies in the app's folders; the ephemeral one, for incognito windows,
// keeps nothing. Both serve the app's own pages and share the proxy. Main thread only.
class WebContexts {
 public:
  enum class Kind { Persistent, Ephemeral };
  // Called once for each context made, to watch its downloads.
  using ContextReady = std::function<void(WebKitWebContext*)>;
  // Whether a hosted extension's file may be served to the request.
  using FileFilter = std::function<bool(const ExtensionFileRequest&)>;

  // `content_scripts`: extensions may be hosted during the app's life. Their module must be in
  // every web process from its start, since a process cannot load it later; without extensions
  // no process carries it.
  WebContexts(const GtkPaths& paths, const std::vector<AppAsset>& assets,
              std::optional<std::string> proxy_url, bool content_scripts, ContextReady ready,
              FileFilter may_serve);

  WebKitWebContext* get(Kind kind);

  // From now on every web process's content-script module gets this set, and the processes
  // already running get it at once; the extensions' files are served under
  // "webkit-extension://{host}/".
  void host_extensions(const std::vector<HostedExtension>& extensions);

 private:
  GObjectPtr<WebKitWebContext> make_context(Kind kind);
  void keep_favicons(WebKitWebContext* context);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_extension_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_initialize_web_process(WebKitWebContext* context, gpointer data);
  static gboolean on_web_process_message(WebKitWebContext* context, WebKitUserMessage* message,
                                         gpointer data);

  const GtkPaths& m_paths;
  const std::vector<AppAsset>& m_assets;
  std::optional<std::string> m_proxy_url;
  bool m_content_scripts;
  ContextReady m_ready;
  FileFilter m_may_serve;
  GObjectPtr<WebKitWebContext> m_persistent;
  GObjectPtr<WebKitWebContext> m_ephemeral;
  // Page icons are kept (and looked up for extensions' tabs) once the app hosts extensions.
  bool m_favicons = false;
  // The web-process modules' folder (empty: none), found when the first web process starts, and
  // the set of hosted extensions the content-script module gets, as JSON text.
  std::optional<std::filesystem::path> m_module_dir;
  json::Value m_extensions;
  std::map<std::string, std::filesystem::path, std::less<>> m_extension_folders;
  // The pages made for background scripts, by host.
  std::map<std::string, std::string, std::less<>> m_generated_pages;
  // The errors of extension pages the web processes report, each extension's few a minute.
  extensions::ConsoleErrorLog m_console_errors;
};

}  // namespace vimo::shell::gtk
