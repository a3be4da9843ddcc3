#include "shell/gtk/web_contexts.h"

#include <system_error>

#include "base/fs/atomic_file.h"
#include "base/log.h"

namespace vimo::shell::gtk {

namespace {

constexpr const char* kAppScheme = "vimo";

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
                         std::optional<std::string> proxy_url, ContextReady ready)
    : m_paths(paths),
      m_assets(assets),
      m_proxy_url(std::move(proxy_url)),
      m_ready(std::move(ready)) {}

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

  webkit_web_context_register_uri_scheme(context.get(), kAppScheme, &WebContexts::on_asset_request,
                                         this, nullptr);
  // Secure like https, so that the app's own pages get the APIs of a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context.get()), kAppScheme);

  if (m_proxy_url && !m_proxy_url->empty()) {
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(m_proxy_url->c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(context.get()),
        WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  }
  if (m_ready) m_ready(context.get());
  return context;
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
