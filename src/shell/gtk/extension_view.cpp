#include "shell/gtk/extension_view.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "shell/gtk/extension_channel.h"

namespace vimo::shell::gtk {

BackgroundProcess::BackgroundProcess(WebKitWebContext* context)
    : m_context(GObjectPtr<WebKitWebContext>::ref(context)) {}

BackgroundProcess::~BackgroundProcess() {
  if (m_restart) g_source_remove(m_restart);
}

WebKitWebView* BackgroundProcess::running_view() const {
  for (const GtkExtensionView* page : m_pages) {
    // Joining a view whose process ended would have the engine start one just for that.
    if (page->m_running && page->view()) return page->view();
  }
  return nullptr;
}

void BackgroundProcess::ended() {
  // The engine tells every view of the process in one go; the restart waits until all have heard,
  // so that the first view made again is not joined to one that is still about to hear.
  if (!m_restart) m_restart = g_idle_add(&BackgroundProcess::on_idle, this);
}

gboolean BackgroundProcess::on_idle(gpointer data) {
  auto* self = static_cast<BackgroundProcess*>(data);
  self->m_restart = 0;
  for (GtkExtensionView* page : std::vector<GtkExtensionView*>(self->m_pages)) {
    if (page->m_waiting) page->restart();
  }
  return G_SOURCE_REMOVE;
}

GtkExtensionView::GtkExtensionView(std::shared_ptr<BackgroundProcess> process,
                                   ExtensionViewSpec spec)
    : m_process(std::move(process)), m_spec(std::move(spec)) {
  make_view(m_process->m_context.get(), m_process->running_view());
  m_process->m_pages.push_back(this);
  load(m_spec.url);
}

GtkExtensionView::~GtkExtensionView() {
  auto& pages = m_process->m_pages;
  pages.erase(std::remove(pages.begin(), pages.end(), this), pages.end());
}

// Only the extension's own page speaks here: a request naming another extension, or one from a
// content script (none run in an extension's origin), is refused. The web process holds other
// extensions' pages too, so the name is checked against this view's extension, which the app
// chose, never against what the process says.
bool GtkExtensionView::take_message(WebKitUserMessage* message) {
  return take_extension_request(
      view(), message,
      [this](const ExtensionSource& source, std::string_view text, ExtensionReply reply) {
        if (source.extension_id != m_spec.extension_id || !source.extension_page ||
            !m_spec.on_request) {
          return reply(R"({"error":"invalid request"})");
        }
        m_spec.on_request(*this, source, text, std::move(reply));
      });
}

void GtkExtensionView::web_process_ended() {
  if (!m_running) return;
  m_running = false;
  m_waiting = true;
  if (m_spec.on_reset) m_spec.on_reset(*this);
  m_process->ended();
}

void GtkExtensionView::restart() {
  m_waiting = false;
  if (m_reloads_left == 0) {
    log_line("The background page of the extension " + m_spec.extension_id +
             " keeps ending; it is not loaded again");
    return;
  }
  --m_reloads_left;
  // A new view rather than a reload of this one: the engine would start a process for each
  // page it reloads, where a new view joins the process of the pages made again before it.
  make_view(m_process->m_context.get(), m_process->running_view());
  m_running = true;
  load(m_spec.url);
}

void GtkExtensionView::deliver_extension_event(std::string_view extension_id, std::uint64_t frame,
                                               std::string event, ExtensionReply reply) {
  deliver_shared_event(extension_id, frame, std::make_shared<const std::string>(std::move(event)),
                       std::move(reply));
}

void GtkExtensionView::deliver_shared_event(std::string_view extension_id, std::uint64_t frame,
                                            std::shared_ptr<const std::string> event,
                                            ExtensionReply reply) {
  send_extension_event(view(), extension_id, frame, std::move(event), std::move(reply));
}

}  // namespace vimo::shell::gtk
