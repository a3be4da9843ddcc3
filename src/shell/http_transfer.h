#pragma once

// The app's own HTTP transfers (the download command's requests), on the same network stack, proxy
// settings and TLS trust as the web views.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vimo::shell {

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
    BodyError,       // the head was accepted, then reading the body failed or stalled
    Cancelled,       // cancel_all() ended it (a head may have been handed over)
  };
  Kind kind = Kind::Complete;
  std::string error;  // the network stack's text for TransportError and BodyError
};

class HttpTransfer {
 public:
  virtual ~HttpTransfer() = default;

  // One GET of `url` with exactly `headers` besides the transfer's own (Host, "Accept: */*"):
  // redirects are not followed, no Referer is added, no content encoding is asked for or undone,
  // header values go out as given (a blank one stays blank). A body that sends no byte for the
  // transfer's idle limit ends as BodyError. Blocks the calling thread, which must not be the main
  // thread, until the exchange ends; several threads may call at once.
  virtual ExchangeOutcome get(const std::string& url, const HeaderSet& headers,
                              ResponseSink& sink) = 0;

  // Ends every exchange in flight as Cancelled and every later one at once: the app is ending.
  // Callable from any thread.
  virtual void cancel_all() = 0;
};

}  // namespace vimo::shell
