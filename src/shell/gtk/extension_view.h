#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "shell/extensions.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/hidden_web_view.h"

namespace vimo::shell::gtk {

class GtkExtensionView;

// The background pages of one web context, which share one web process: a web process costs
// about 85 MiB before its page does anything, and a background page is a small script that waits
// for events. Each page still has its own web view, origin, script worlds and channel, so their
// scripts cannot reach each other; only a fault of the engine in one of them ends them all, and
// then every one is loaded again (see GtkExtensionView).
// The site's pages never join it: a page of the wrapped site must not share a web process with
// extension pages, which hold the extensions' API and their channel to the app.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(WebKitWebContext* context);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

 private:
  friend class GtkExtensionView;

  // A view of a page that runs now, whose web process a new view joins; none when no page runs
  // (a new view then starts the process).
  WebKitWebView* running_view() const;
  // A page's web process ended: the others in it end with it, so once each has heard of it, all
  // are made again around one new process.
  void ended();
  static gboolean on_idle(gpointer data);

  GObjectPtr<WebKitWebContext> m_context;
  // In the order they were opened; each removes itself when it goes.
  std::vector<GtkExtensionView*> m_pages;
  guint m_restart = 0;
};

// A web view of its own in an extension's origin, in no window and never shown: the extension's
// background page lives here for as long as the app holds it, in the web process of the other
// background pages of its context. When that process ends, the page is loaded again in a new
// view (a few times at most: a page that keeps ending it stays down).
class GtkExtensionView final : public ExtensionView, private HiddenWebView {
 public:
  GtkExtensionView(std::shared_ptr<BackgroundProcess> process, ExtensionViewSpec spec);
  ~GtkExtensionView() override;

  void deliver_extension_event(std::string_view extension_id, std::uint64_t frame,
                               std::string event, ExtensionReply reply) override;
  void deliver_shared_event(std::string_view extension_id, std::uint64_t frame,
                            std::shared_ptr<const std::string> event,
                            ExtensionReply reply) override;

 private:
  friend class BackgroundProcess;

  bool take_message(WebKitUserMessage* message) override;
  void web_process_ended() override;
  // Made again after its web process ended, when it may still be.
  void restart();

  std::shared_ptr<BackgroundProcess> m_process;
  ExtensionViewSpec m_spec;
  // Its page runs (its web process has not ended since the view was made).
  bool m_running = true;
  // Its web process ended and it waits to be made again.
  bool m_waiting = false;
  int m_reloads_left = 3;
};

}  // namespace vimo::shell::gtk
