/*
 * Opens extension views, hidden pages and extension page windows. Views and hidden pages take the
 * ephemeral or the persistent web context, as their options ask; page windows are opened through
 * the window host instead.
 */
#include "shell/gtk/gtk_extension_support.h"

#include <utility>

#include "shell/gtk/extension_page.h"
#include "shell/gtk/extension_view.h"
#include "shell/gtk/gtk_hidden_page.h"

namespace vimo::shell::gtk {

GtkExtensionSupport::~GtkExtensionSupport() = default;

std::shared_ptr<ExtensionView> GtkExtensionSupport::open_extension_view(ExtensionViewSpec spec) {
  const auto kind = spec.ephemeral ? WebContexts::Kind::Ephemeral : WebContexts::Kind::Persistent;
  auto& process = spec.ephemeral ? m_incognito_backgrounds : m_backgrounds;
  // The reference above names the member itself, so the process made for the first view is kept
  // there and shared with later views of the same kind.
  if (!process) process = std::make_shared<BackgroundProcess>(m_contexts.get(kind));
  return std::make_shared<GtkExtensionView>(process, std::move(spec));
}

std::unique_ptr<HiddenPage> GtkExtensionSupport::open_hidden_page(HiddenPageOptions options) {
  WebKitWebContext* context = m_contexts.get(options.incognito ? WebContexts::Kind::Ephemeral
                                                               : WebContexts::Kind::Persistent);
  return std::make_unique<GtkHiddenPage>(context, std::move(options));
}

Result<std::shared_ptr<ExtensionPageWindow>> GtkExtensionSupport::open_extension_page(
    ExtensionPageSpec spec) {
  return std::shared_ptr<ExtensionPageWindow>(GtkExtensionPage::open(m_host, spec));
}

}  // namespace vimo::shell::gtk
