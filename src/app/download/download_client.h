#pragma once

// The one HTTP client every download of the process uses: libcurl easy handles set up for
// downloads (no automatic redirects, no automatic Referer, no content encodings asked for or
// undone, "Accept: */*"), kept in a pool so that connections are reused across downloads.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vimo::download {

// Request headers in the order they are sent.
using HeaderSet = std::vector<std::pair<std::string, std::string>>;

// What the final response of one exchange announced once its headers were in.
struct ResponseHead {
  long status = 0;
  // The first Location header's value exactly as received (surrounding blanks removed).
  std::optional<std::string> location;
};

// Receives one response. Called on the thread that runs the exchange.
class ResponseSink {
 public:
  enum class Next { ReadBody, Stop };
  virtual ~ResponseSink() = default;
  // The headers of the final (non-1xx) response are in. Stop drops the body unread.
  virtual Next on_head(const ResponseHead& head) = 0;
  // One piece of the body; it must be consumed before the next one is read. Stop ends the
  // exchange (the sink keeps its own reason).
  virtual Next on_chunk(std::string_view chunk) = 0;
};

struct ExchangeOutcome {
  enum class Kind {
    Complete,        // the whole body was handed to the sink
    StoppedBySink,   // on_head or on_chunk said Stop
    TransportError,  // nothing usable arrived: no head was handed to the sink
    BodyError,       // the head was accepted, then reading the body failed
  };
  Kind kind = Kind::Complete;
  std::string error;  // the client's text for TransportError and BodyError
};

class DownloadClient {
 public:
  DownloadClient();
  ~DownloadClient();
  DownloadClient(const DownloadClient&) = delete;
  DownloadClient& operator=(const DownloadClient&) = delete;

  // One GET of `url` with exactly `headers` besides the client's own (Host, Accept). Blocks the
  // calling thread until the exchange ends. Safe to call from several threads at once.
  ExchangeOutcome get(const std::string& url, const HeaderSet& headers, ResponseSink& sink);

 private:
  struct Handle;
  std::unique_ptr<Handle> take_handle();
  void give_back(std::unique_ptr<Handle> handle);

  std::mutex m_mutex;
  std::vector<std::unique_ptr<Handle>> m_idle;
};

// The process's client, made on the first call. A failure to make it is kept and every call
// returns the same text: "Failed to build download HTTP client: ...".
[[nodiscard]] Result<DownloadClient*> download_client();

}  // namespace vimo::download
