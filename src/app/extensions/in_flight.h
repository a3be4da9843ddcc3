#pragma once

// What one extension's requests may hold of the UI process at a time. Each request counts, with
// its size, from its arrival until it has been answered and everything it handed on (a message
// on its way to the extension's other contexts) has been answered too; past either bound the
// request is refused at once. One message may be 32 MiB, but nothing stopped an extension from
// sending forty of them at once, each held, parsed and copied while the windows waited.
//
// Requests larger than a few pages of text are parsed on a worker, so that the main thread never
// reads a large message itself; the requests of an extension that arrive meanwhile wait behind it,
// and all of them go on in the order they came (a port's messages keep their order). Main thread.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/extensions/api_args.h"
#include "base/executor.h"
#include "shell/extensions.h"

namespace vimo::extensions {

// At most this many bytes of one extension's requests at a time: room for two of the largest
// messages. A request that finds nothing of its extension in flight is admitted whatever its size
// (the handler then judges it).
inline constexpr std::size_t kInFlightBytes = std::size_t{64} * 1024 * 1024;
// At most this many requests of one extension at a time.
inline constexpr std::size_t kInFlightRequests = 1024;
// Larger requests are parsed on a worker.
inline constexpr std::size_t kParsedOnMainThread = std::size_t{64} * 1024;

inline constexpr std::string_view kTooMuchInFlight =
    "The extension has more than 64 MiB of messages in flight";
inline constexpr std::string_view kTooManyInFlight =
    "The extension has more than 1024 requests in flight";

class InFlight {
 public:
  // Held for as long as a request, or anything it handed on, is in flight: its share is given
  // back when the last copy goes.
  using Hold = std::shared_ptr<void>;
  // Runs one admitted request: its text, what a worker parsed of it (null when it was small
  // enough to be parsed where it is handled, or is no API request; the runner may take it), its
  // reply and its hold.
  using Run = std::function<void(std::string_view text, ApiRequest* parsed,
                                 shell::ExtensionReply reply, const Hold& hold)>;

  explicit InFlight(Executor& executor);
  ~InFlight();
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

  // One request of `extension_id`: refused with the API's error past the bounds, else handed to
  // `run`, now or (behind a large one) later.
  void request(const std::string& extension_id, std::string_view text, shell::ExtensionReply reply,
               Run run);

  // Something a request makes of `bytes` bytes (an answer it builds, each delivery of an event or
  // message to one context): counted in the extension's share from when `go` runs until the last
  // copy of the hold it gets has gone. Beyond the share it waits, behind what the extension made
  // before it, until enough has come back; the first thing an extension makes goes whatever its
  // size, so that nothing ever waits on its own request. A delivery to forty frames is forty of
  // them: the app holds at most a share's worth of copies in flight, whatever the fan-out.
  void make(const std::string& extension_id, std::size_t bytes, std::function<void(Hold)> go);

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace vimo::extensions
