#include "shell/gtk/web_contexts.h"

#include <system_error>

#include "base/fs/atomic_file.h"
#include "base/json/value.h"
#include "base/log.h"
#include "base/url/url.h"
#include "base/webext/page_path.h"
#include "page_scripts/shell_names.h"
#include "shell/gtk/extension_channel.h"
#include "shell/gtk/gtk_bridge.h"

namespace vimo::shell::gtk {

namespace {

const std::string kAppScheme(page_js::kAppPageScheme);
constexpr const char* kExtensionScheme = "webkit-extension";

namespace fs = std::filesystem;

// The user's language as a BCP 47 tag ("de-AT"), for the extensions' i18n.
std::string ui_language_tag() {
  const gchar* const* names = g_get_language_names();
  std::string tag = names && names[0] ? names[0] : "C";
  tag = tag.substr(0, tag.find_first_of(".@"));
  if (tag.empty() || tag == "C" || tag == "POSIX") return "en";
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

json::Value strings_value(const std::vector<std::string>& texts) {
  json::Value list = json::Value::array();
  for (const auto& text : texts)
    list.push_back(text);
  return list;
}

json::Value extensions_value(const std::vector<HostedExtension>& extensions) {
  json::Value list = json::Value::array();
  for (const HostedExtension& extension : extensions) {
    json::Value scripts = json::Value::array();
    for (const ContentScript& script : extension.content_scripts) {
      json::Value entry = json::Value::object();
      entry.set("matches", strings_value(script.matches));
      entry.set("exclude_matches", strings_value(script.exclude_matches));
      entry.set("include_globs", strings_value(script.include_globs));
      entry.set("exclude_globs", strings_value(script.exclude_globs));
      entry.set("js", strings_value(script.js));
      entry.set("js_files", strings_value(script.js_files));
      entry.set("css", strings_value(script.css));
      entry.set("run_at", script.run_at == RunAt::DocumentStart ? "document_start"
                          : script.run_at == RunAt::DocumentEnd ? "document_end"
                                                                : "document_idle");
      entry.set("all_frames", script.all_frames);
      entry.set("match_about_blank", script.match_about_blank);
      scripts.push_back(std::move(entry));
    }
    json::Value entry = json::Value::object();
    entry.set("id", extension.id);
    entry.set("host", extension.host);
    entry.set("manifest", extension.manifest);
    entry.set("messages", extension.messages);
    entry.set("scripts", std::move(scripts));
    entry.set("background_page", extension.background_page);
    list.push_back(std::move(entry));
  }
  json::Value document = json::Value::object();
  document.set("ui_language", ui_language_tag());
  document.set("extensions", std::move(list));
  return document;
}

// The set as one web context's processes get it: incognito in the ephemeral one.
GVariant* extensions_variant(const json::Value& extensions, WebKitWebContext* context) {
  json::Value document = extensions;
  document.set("incognito", static_cast<bool>(webkit_web_context_is_ephemeral(context)));
  return g_variant_new_string(json::write_compact(document, json::KeyOrder::Inserted).c_str());
}

std::string mime_type_for(const fs::path& file) {
  const std::string extension = file.extension().string();
  // The types scripts and styles must have, whatever the machine's MIME database says.
  if (extension == ".js" || extension == ".mjs") return "text/javascript";
  if (extension == ".css") return "text/css";
  if (extension == ".html" || extension == ".htm") return "text/html";
  if (extension == ".json") return "application/json";
  if (extension == ".svg") return "image/svg+xml";
  gboolean uncertain = FALSE;
  GCharPtr type(g_content_type_guess(file.c_str(), nullptr, 0, &uncertain));
  GCharPtr mime(g_content_type_get_mime_type(type.get()));
  return mime.get() ? mime.get() : "application/octet-stream";
}

void refuse(WebKitURISchemeRequest* request, const std::string& why) {
  auto error = GErrorPtr::adopt(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", why.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Site data under the app's data folder and the HTTP cache under the user's cache folder; none
// when the data folder is unknown, and the context then keeps nothing.
GObjectPtr<WebKitWebsiteDataManager> persistent_data_manager(const GtkPaths& paths) {
  auto data = paths.app_data_dir();
  if (!data) {
    log_line("Failed to resolve the app data folder, site data will not be kept: " + data.error());
    return {};
  }
  const std::filesystem::path cache = paths.app_cache_dir() / "webkit";
  if (auto made = create_private_directories(*data); !made) log_line(made.error().text);
  return GObjectPtr<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                   (*data / "webkit").c_str(), "base-cache-directory", cache.c_str(), nullptr)));
}

}  // namespace

WebContexts::WebContexts(const GtkPaths& paths, const std::vector<AppAsset>& assets,
                         std::optional<std::string> proxy_url, bool content_scripts,
                         ContextReady ready, FileFilter may_serve)
    : m_paths(paths),
      m_assets(assets),
      m_proxy_url(std::move(proxy_url)),
      m_content_scripts(content_scripts),
      m_ready(std::move(ready)),
      m_may_serve(std::move(may_serve)) {}

WebKitWebContext* WebContexts::get(Kind kind) {
  auto& slot = kind == Kind::Ephemeral ? m_ephemeral : m_persistent;
  if (!slot) slot = make_context(kind);
  return slot.get();
}

GObjectPtr<WebKitWebContext> WebContexts::make_context(Kind kind) {
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitWebsiteDataManager> manager;
  if (kind == Kind::Persistent) manager = persistent_data_manager(m_paths);
  if (manager) {
    context = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    // The engine keeps cookies only in memory unless told where to store them, and the user
    // would be signed out at every start.
    const std::filesystem::path cookies = *m_paths.app_data_dir() / "cookies.sqlite";
    // Made here so that the database, and the journals SQLite gives its mode, are private.
    if (auto made = create_private_file(cookies); !made) log_line(made.error().text);
    webkit_cookie_manager_set_persistent_storage(
        webkit_web_context_get_cookie_manager(context.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  }

  webkit_web_context_register_uri_scheme(context.get(), kAppScheme.c_str(),
                                         &WebContexts::on_asset_request, this, nullptr);
  // Secure like https, so that the app's own pages get the APIs of a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context.get()), kAppScheme.c_str());
  // Extension pages get storage and IndexedDB like any secure origin.
  webkit_web_context_register_uri_scheme(context.get(), kExtensionScheme,
                                         &WebContexts::on_extension_request, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context.get()), kExtensionScheme);
  g_signal_connect(context.get(), "initialize-web-extensions",
                   G_CALLBACK(&WebContexts::on_initialize_web_process), this);
  g_signal_connect(context.get(), "user-message-received",
                   G_CALLBACK(&WebContexts::on_web_process_message), this);

  if (m_proxy_url && !m_proxy_url->empty()) {
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(m_proxy_url->c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(context.get()),
        WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  }
  if (m_favicons) keep_favicons(context.get());
  if (m_ready) m_ready(context.get());
  return context;
}

// The engine keeps page icons only once given a folder for them: on disk in the app's data
// folder, private like the rest of it; in memory for an ephemeral context, which writes nothing.
void WebContexts::keep_favicons(WebKitWebContext* context) {
  std::optional<std::filesystem::path> folder;
  if (!webkit_web_context_is_ephemeral(context)) {
    if (auto data = m_paths.app_data_dir()) folder = *data / "favicons";
  }
  if (folder) {
    // Made here so that the database, and the journals SQLite gives its mode, are private.
    if (auto made = create_private_directories(*folder); !made) log_line(made.error().text);
    if (auto made = create_private_file(*folder / "WebpageIcons.db"); !made) {
      log_line(made.error().text);
    }
  }
  webkit_web_context_set_favicon_database_directory(context, folder ? folder->c_str() : nullptr);
}

void WebContexts::host_extensions(const std::vector<HostedExtension>& extensions) {
  // Extensions may ask for a tab's icon; an app without them keeps none.
  if (!m_favicons) {
    m_favicons = true;
    for (WebKitWebContext* context : {m_persistent.get(), m_ephemeral.get()}) {
      if (context) keep_favicons(context);
    }
  }
  m_extension_folders.clear();
  m_generated_pages.clear();
  for (const HostedExtension& extension : extensions) {
    m_extension_folders.emplace(extension.host, extension.folder);
    if (!extension.generated_background.empty()) {
      m_generated_pages.emplace(extension.host, extension.generated_background);
    }
  }
  m_extensions = extensions_value(extensions);
  for (WebKitWebContext* context : {m_persistent.get(), m_ephemeral.get()}) {
    if (!context) continue;
    webkit_web_context_send_message_to_all_extensions(
        context, webkit_user_message_new(page_js::kExtensionsUpdate.data(),
                                         extensions_variant(m_extensions, context)));
  }
}

// An error of an extension's page, from the content-script module. The web process is not
// trusted with the log: it may name only a hosted extension, and its lines are bounded and
// counted here again.
gboolean WebContexts::on_web_process_message(WebKitWebContext*, WebKitUserMessage* message,
                                             gpointer data) {
  auto* self = static_cast<WebContexts*>(data);
  if (std::string_view(webkit_user_message_get_name(message)) != page_js::kExtensionConsoleError) {
    return FALSE;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sssu)"))) return TRUE;
  const gchar* id = nullptr;
  const gchar* text = nullptr;
  const gchar* source = nullptr;
  guint32 line = 0;
  g_variant_get(parameters, "(&s&s&su)", &id, &text, &source, &line);
  if (!self->m_extension_folders.contains(extensions::page_host(id))) return TRUE;
  const auto verdict = self->m_console_errors.take(id, g_get_monotonic_time() / 1000);
  if (verdict == extensions::ConsoleErrorLog::Verdict::Drop) return TRUE;
  log_line(extensions::ConsoleErrorLog::line({id, text, source, line}, verdict));
  return TRUE;
}

// Each new web process loads the modules: the bridge's, and in an app with extensions the content
// scripts' with the set of hosted extensions as it is now.
void WebContexts::on_initialize_web_process(WebKitWebContext* context, gpointer data) {
  auto* self = static_cast<WebContexts*>(data);
  if (!self->m_module_dir) {
    self->m_module_dir = web_process_module_dir(self->m_content_scripts).value_or(fs::path());
  }
  if (self->m_module_dir->empty()) return;
  webkit_web_context_set_web_extensions_directory(context, self->m_module_dir->c_str());
  if (self->m_extensions.kind() != json::Value::Kind::Object) return;  // none hosted
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, extensions_variant(self->m_extensions, context));
}

// A file of a hosted extension: the path must stay inside the extension's folder, as written
// and once every link on the way has been followed.
void WebContexts::on_extension_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebContexts*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto address = url::Url::parse(uri ? uri : "");
  if (!address) return refuse(request, "not an extension address");
  auto folder = self->m_extension_folders.find(address->hostname());
  if (folder == self->m_extension_folders.end()) return refuse(request, "no such extension");
  auto confined = extensions::confine_page_path(address->pathname());
  if (!confined) return refuse(request, confined.error());
  // The app judges who may have the file by the web view that asks and what the engine says of
  // the document that asked.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  ExtensionFileRequest asked;
  asked.host = address->hostname();
  asked.path = *confined;
  asked.view_origin = extension_view_origin(view);
  // The top frame's document, or the one it is going to: the engine has the address of a
  // navigation's main resource before the view's.
  WebKitWebResource* main = view ? webkit_web_view_get_main_resource(view) : nullptr;
  const gchar* view_url = main   ? webkit_web_resource_get_uri(main)
                          : view ? webkit_web_view_get_uri(view)
                                 : nullptr;
  asked.view_url = view_url ? view_url : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    const char* origin = soup_message_headers_get_one(headers, "Origin");
    const char* referrer = soup_message_headers_get_one(headers, "Referer");
    asked.origin = origin ? origin : "";
    asked.referrer = referrer ? referrer : "";
  }
  if (!self->m_may_serve || !self->m_may_serve(asked)) {
    return refuse(request, "the file is not for this page");
  }
  if (*confined == shell::kGeneratedBackgroundPage) {
    auto page = self->m_generated_pages.find(address->hostname());
    if (page != self->m_generated_pages.end()) {
      GBytes* bytes = g_bytes_new(page->second.data(), page->second.size());
      auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
      g_bytes_unref(bytes);
      webkit_uri_scheme_request_finish(request, stream.get(),
                                       static_cast<gint64>(page->second.size()), "text/html");
      return;
    }
  }
  std::error_code ec;
  const fs::path root = fs::canonical(folder->second, ec);
  if (ec) return refuse(request, "the extension's folder is gone");
  const fs::path file = fs::canonical(root / extensions::decode_page_path(*confined), ec);
  if (ec || !fs::is_regular_file(file, ec)) return refuse(request, "no such file");
  const auto [end, unused] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  (void)unused;
  if (end != root.end()) return refuse(request, "the file is outside the extension");
  auto gfile = GObjectPtr<GFile>::adopt(g_file_new_for_path(file.c_str()));
  GErrorPtr error;
  auto stream = GObjectPtr<GFileInputStream>::adopt(g_file_read(gfile.get(), nullptr, error.out()));
  if (!stream) return refuse(request, "the file cannot be read");
  const auto size = fs::file_size(file, ec);
  // The engine reads the stream itself, off the main thread.
  webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream.get()),
                                   ec ? -1 : static_cast<gint64>(size),
                                   mime_type_for(file).c_str());
}

void WebContexts::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebContexts*>(data);
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  while (path.starts_with('/'))
    path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  for (const auto& asset : self->m_assets) {
    if (asset.path != path) continue;
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_data(
        asset.bytes.data(), static_cast<gssize>(asset.bytes.size()), nullptr));
    gboolean uncertain = FALSE;
    GCharPtr type(g_content_type_guess(asset.path.c_str(),
                                       reinterpret_cast<const guchar*>(asset.bytes.data()),
                                       asset.bytes.size(), &uncertain));
    GCharPtr mime(g_content_type_get_mime_type(type.get()));
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(asset.bytes.size()),
                                     mime.get() ? mime.get() : "application/octet-stream");
    return;
  }
  auto error = GErrorPtr::adopt(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page: %.*s",
                                            static_cast<int>(path.size()), path.data()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace vimo::shell::gtk
