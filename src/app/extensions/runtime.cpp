#include "app/extensions/runtime.h"

#include <string>
#include <utility>

namespace vimo::extensions {

void Runtime::loaded(const std::vector<shell::HostedExtension>& extensions, bool ephemeral) {
  std::vector<std::string> new_ones;
  for (const shell::HostedExtension& extension : extensions) {
    if (!extension.background_page.empty() && !m_backgrounds.started(extension.id)) {
      new_ones.push_back(extension.id);
    }
  }
  m_backgrounds.loaded(extensions, ephemeral, [this](shell::ExtensionViewSpec& spec) {
    spec.on_request = [this](shell::ExtensionView& view, const shell::ExtensionSource& source,
                             std::string_view text, shell::ExtensionReply reply) {
      // The view lives in m_backgrounds for as long as this runtime.
      request(m_backgrounds.view(view), false, source, text, std::move(reply), false);
    };
    spec.on_reset = [this, id = spec.extension_id](shell::ExtensionView& view) {
      forget(view);
      m_messaging.expect_background(id);
    };
  });
  // Messages sent while a background loads wait for it (the first page of the app loads at
  // the same time as the backgrounds).
  for (const std::string& id : new_ones) {
    if (m_backgrounds.opened(id)) m_messaging.expect_background(id);
  }
}

void Runtime::request(const std::shared_ptr<shell::ExtensionEndpoint>& endpoint, bool tab,
                      const shell::ExtensionSource& source, std::string_view request,
                      shell::ExtensionReply reply, bool ephemeral) {
  if (m_intercept && m_intercept(source.extension_id, request, reply)) return;
  for (const Handler& handler : m_handlers) {
    if (handler(endpoint, tab, source, request, reply)) return;
  }
  if (m_messaging.handle(endpoint, tab, source, request, reply)) return;
  if (!m_storage) {
    std::optional<std::filesystem::path> folder;
    // An incognito host keeps its extensions' data in memory only.
    if (!ephemeral && m_storage_folder) folder = m_storage_folder();
    m_storage.emplace(std::move(folder));
  }
  reply(m_storage->handle(source.extension_id, request));
}

}  // namespace vimo::extensions
