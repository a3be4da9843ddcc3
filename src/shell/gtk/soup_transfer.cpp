#include "shell/gtk/soup_transfer.h"

#include <libsoup/soup.h>
#include <strings.h>

#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "shell/gtk/glib_ptr.h"

namespace vimo::shell::gtk {
namespace {

// Larger reads mean fewer write calls per gigabyte; memory stays bounded by this size per running
// download.
constexpr gsize kReadBufferSize = gsize{256} * 1024;

// Connections as browsers allow them. libsoup's own two per host would queue a third download
// from a site behind two slow ones, for as long as those take.
constexpr int kConnectionsPerHost = 6;
constexpr int kConnections = 17;

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

bool is_cancelled(const GErrorPtr& error) {
  return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

struct SoupTransfer::Shared {
  GObjectPtr<SoupSession> session;
  // Real cross-thread state: transfers run on worker threads, the cancel comes from the main one.
  std::mutex mutex;
  bool cancelled = false;
  std::set<GCancellable*> running;
};

SoupTransfer::SoupTransfer(SoupTransferOptions options) : m_shared(std::make_shared<Shared>()) {
  const auto idle = static_cast<guint>(options.idle_limit.count());
  // The session before the resolver: looking up the system's resolver starts GSettings' worker
  // thread, whose first connection to the session bus registers GIO's socket-address types,
  // which the session's class initialiser needs too. GLib's type system deadlocks when one
  // thread waits for a type inside a class initialiser while another registers that type.
  m_shared->session = GObjectPtr<SoupSession>::adopt(
      soup_session_new_with_options("timeout", idle, "user-agent", nullptr, "max-conns-per-host",
                                    kConnectionsPerHost, "max-conns", kConnections, nullptr));
  SoupSession* session = m_shared->session.get();
  if (options.proxy_url) {
    auto resolver = GObjectPtr<GProxyResolver>::adopt(
        g_simple_proxy_resolver_new(options.proxy_url->c_str(), nullptr));
    soup_session_set_proxy_resolver(session, resolver.get());
  } else {
    soup_session_set_proxy_resolver(session, g_proxy_resolver_get_default());
  }
  // The file is written exactly as the server sends it: no Accept-Encoding, no decoding.
  soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
  if (!options.trust_file.empty()) {
    GErrorPtr error;
    GTlsDatabase* trust = g_tls_file_database_new(options.trust_file.c_str(), error.out());
    if (trust != nullptr) {
      soup_session_set_tls_database(session, trust);
      g_object_unref(trust);
    } else {
      log_line("Failed to read the trusted certificates: " + error.message("unknown error"));
    }
  }
}

SoupTransfer::~SoupTransfer() {
  cancel_all();
}

void SoupTransfer::cancel_all() {
  std::vector<GObjectPtr<GCancellable>> running;
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->cancelled = true;
    for (GCancellable* cancellable : m_shared->running)
      running.push_back(GObjectPtr<GCancellable>::ref(cancellable));
  }
  // Outside the lock: cancelling runs the exchanges' handlers on this thread.
  for (const auto& cancellable : running)
    g_cancellable_cancel(cancellable.get());
}

ExchangeOutcome SoupTransfer::get(const std::string& url, const HeaderSet& headers,
                                  ResponseSink& sink) {
  using Kind = ExchangeOutcome::Kind;
  const std::shared_ptr<Shared> shared = m_shared;
  auto cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  {
    std::lock_guard lock(shared->mutex);
    if (shared->cancelled) return {Kind::Cancelled, {}};
    shared->running.insert(cancellable.get());
  }
  struct Unregister {
    Shared& shared;
    GCancellable* cancellable;
    ~Unregister() {
      std::lock_guard lock(shared.mutex);
      shared.running.erase(cancellable);
    }
  } unregister{*shared, cancellable.get()};

  auto message = GObjectPtr<SoupMessage>::adopt(soup_message_new(SOUP_METHOD_GET, url.c_str()));
  if (!message) return {Kind::TransportError, "invalid address: " + url};
  // Redirects are followed by the caller, hop by hop, each with its own Cookie and Referer.
  soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* request = soup_message_get_request_headers(message.get());
  soup_message_headers_append(request, "Accept", "*/*");
  for (const auto& [name, value] : headers)
    soup_message_headers_append(request, name.c_str(), value.c_str());

  GErrorPtr error;
  auto body = GObjectPtr<GInputStream>::adopt(
      soup_session_send(shared->session.get(), message.get(), cancellable.get(), error.out()));
  if (!body) {
    return {is_cancelled(error) ? Kind::Cancelled : Kind::TransportError,
            error.message("unknown error")};
  }

  ResponseHead head;
  head.status = soup_message_get_status(message.get());
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message.get()));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    if (g_ascii_strcasecmp(name, "Location") == 0) {
      head.location = std::string(trim_blanks(value));
      break;
    }
  }
  ExchangeOutcome outcome;
  if (sink.on_head(head) == ResponseSink::Next::Stop) {
    outcome.kind = Kind::StoppedBySink;
  } else {
    std::vector<char> buffer(kReadBufferSize);
    for (;;) {
      gsize read = 0;
      // Fills the buffer (or reaches the end) before handing it on: one write per buffer.
      const gboolean ok = g_input_stream_read_all(body.get(), buffer.data(), buffer.size(), &read,
                                                  cancellable.get(), error.out());
      if (read > 0 &&
          sink.on_chunk(std::string_view(buffer.data(), read)) == ResponseSink::Next::Stop) {
        outcome.kind = Kind::StoppedBySink;
        break;
      }
      if (!ok) {
        outcome = {is_cancelled(error) ? Kind::Cancelled : Kind::BodyError,
                   error.message("unknown error")};
        break;
      }
      if (read < buffer.size()) break;  // the end of the body
    }
  }
  // Closing before the end drops the connection instead of reading the rest of the body.
  g_input_stream_close(body.get(), nullptr, nullptr);
  return outcome;
}

}  // namespace vimo::shell::gtk
