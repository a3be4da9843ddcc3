#pragma once

// The HTTP transfers of the app's own downloads on libsoup, the HTTP stack of the web engine: the
// same proxy settings and the same TLS trust as the pages.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "shell/http_transfer.h"

namespace vimo::shell::gtk {

struct SoupTransferOptions {
  // The configured proxy; none: the system's proxy settings, as the web views use them.
  std::optional<std::string> proxy_url;
  // A transfer that receives no byte for this long fails.
  std::chrono::seconds idle_limit{30};
  // A PEM file of the certificates to trust instead of the system's; empty: the system's trust.
  std::string trust_file;
};

class SoupTransfer final : public HttpTransfer {
 public:
  // Made on the thread that runs the main loop; used from any thread afterwards.
  explicit SoupTransfer(SoupTransferOptions options);
  ~SoupTransfer() override;
  SoupTransfer(const SoupTransfer&) = delete;
  SoupTransfer& operator=(const SoupTransfer&) = delete;

  ExchangeOutcome get(const std::string& url, const HeaderSet& headers,
                      ResponseSink& sink) override;
  void cancel_all() override;

 private:
  struct Shared;
  // Shared with the exchanges in flight, so that one still running when this object goes (at
  // exit, after cancel_all) touches nothing freed.
  std::shared_ptr<Shared> m_shared;
};

}  // namespace vimo::shell::gtk
